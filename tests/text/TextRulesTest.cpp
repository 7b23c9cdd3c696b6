// The text rules that manifests and record files are read by, which must give the same texts
// whatever Qt the library is built with. The expected texts are those of Qt 5.15's text codecs
// and QString::toLower; on Qt 5 the functions are also compared with Qt's own on many inputs.

#include "CaseFolding.h"
#include "TextDecoding.h"

#include <QVector>

#include <gtest/gtest.h>

#include <vector>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif

namespace {

QString unitsText(const std::vector<ushort> &units)
{
    QString text;
    for (ushort unit : units)
        text.append(QChar(unit));
    return text;
}

std::string hexUnits(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2)
        .toHex()
        .toStdString();
}

struct DecodingCase
{
    const char *name;
    QByteArray bytes;
    std::vector<ushort> text;
};

void PrintTo(const DecodingCase &c, std::ostream *os)
{
    *os << c.name;
}

// What Qt 5.15's text stream decoding (QTextCodec::codecForUtfText with UTF-8 as the default)
// gives for each.
const DecodingCase decodingCases[] = {
    { "AsciiAsItIs", QByteArray("\x61\x62\x63", 3), { 0x0061, 0x0062, 0x0063 } },
    { "Utf8MarkDropped", QByteArray("\xef\xbb\xbf\xc3\xa9", 5), { 0x00e9 } },
    { "Utf8SecondMarkKept", QByteArray("\xef\xbb\xbf\xef\xbb\xbf\x61", 7), { 0xfeff, 0x0061 } },
    { "StrayContinuationReplaced", QByteArray("\x61\x80\x62", 3), { 0x0061, 0xfffd, 0x0062 } },
    { "OverlongFormReplaced",
      QByteArray("\x61\xc0\xaf\x62", 4),
      { 0x0061, 0xfffd, 0xfffd, 0x0062 } },
    { "EncodedSurrogateReplaced",
      QByteArray("\x61\xed\xa0\x80\x62", 5),
      { 0x0061, 0xfffd, 0xfffd, 0xfffd, 0x0062 } },
    { "BeyondUnicodeReplaced",
      QByteArray("\x61\xf4\x90\x80\x80\x62", 6),
      { 0x0061, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0x0062 } },
    // Qt 6's stateful decoders hold such a sequence back instead.
    { "SequenceCutOffAtTheEndReplaced", QByteArray("\x61\xe2\x82", 3), { 0x0061, 0xfffd, 0xfffd } },
    { "NulKept", QByteArray("\x61\x00\xc3\xa9", 4), { 0x0061, 0x0000, 0x00e9 } },
    { "Utf16LittleEndianOddByteDropped", QByteArray("\xff\xfe\x41\x00\x42", 5), { 0x0041 } },
    { "Utf16BigEndianLoneSurrogateKept",
      QByteArray("\xfe\xff\xd8\x00\x00\x42", 6),
      { 0xd800, 0x0042 } },
    { "Utf16SecondMarkKept", QByteArray("\xff\xfe\xff\xfe\x41\x00", 6), { 0xfeff, 0x0041 } },
    { "Utf16MarkAlone", QByteArray("\xfe\xff", 2), {} },
    { "Utf16MarkAndOneByte", QByteArray("\xff\xfe\x41", 3), {} },
    { "Utf32LittleEndianBeforeUtf16",
      QByteArray("\xff\xfe\x00\x00\x41\x00\x00\x00", 8),
      { 0x0041 } },
    { "Utf32BigEndianSupplementary",
      QByteArray("\x00\x00\xfe\xff\x00\x01\xf6\x00", 8),
      { 0xd83d, 0xde00 } },
    { "Utf32BeyondUnicodeAsPair",
      QByteArray("\x00\x00\xfe\xff\x00\x11\x00\x00", 8),
      { 0xdc00, 0xdc00 } },
    { "Utf32FarBeyondUnicodeAsPair",
      QByteArray("\xff\xfe\x00\x00\xe9\x00\x00\xd8", 8),
      { 0xd7c0, 0xdce9 } },
    { "Utf32SurrogateKept", QByteArray("\xff\xfe\x00\x00\x00\xdc\x00\x00", 8), { 0xdc00 } },
    { "Utf32IncompleteUnitDropped",
      QByteArray("\xff\xfe\x00\x00\x41\x00\x00\x00\x42\x00\x00", 11),
      { 0x0041 } },
};

class UnicodeTextTest : public ::testing::TestWithParam<DecodingCase>
{
};

TEST_P(UnicodeTextTest, GivesQt5StreamText)
{
    EXPECT_EQ(hexUnits(unicodeText(GetParam().bytes)), hexUnits(unitsText(GetParam().text)));
}

INSTANTIATE_TEST_SUITE_P(Qt5Texts, UnicodeTextTest, ::testing::ValuesIn(decodingCases),
                         [](const ::testing::TestParamInfo<DecodingCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Utf8Text, EndsAtTheFirstNulAsQt5ReadsAByteArray)
{
    const struct
    {
        QByteArray bytes;
        QString text;
    } cases[] = {
        { QByteArray("a\0b", 3), QStringLiteral("a") },
        { QByteArray("\xef\xbb\xbf\xc3\xa9\0x", 7), QString(QChar(0xe9)) },
        { QByteArray("\0{}", 3), QString() },
        { QByteArray("a\x80", 2), QStringLiteral("a\xfffd") },
        { QByteArray(), QString() },
    };
    for (const auto &c : cases)
        EXPECT_EQ(hexUnits(utf8Text(c.bytes)), hexUnits(c.text)) << c.bytes.toHex().constData();
}

TEST(LowerCase, CapitalsUnknownToQt5StayAsTheyAre)
{
    // Qt 6 lower-cases these; Qt 5.15 knows no lower case for them.
    const char32_t capitals[] = { 0x2c2f,  0xa7c0,  0xa7d0,  0xa7d6,  0xa7d8,  0x10570, 0x1057a,
                                  0x1057c, 0x1058a, 0x1058c, 0x10592, 0x10594, 0x10595 };
    for (char32_t capital : capitals) {
        const QString text = QString::fromUcs4(&capital, 1);
        EXPECT_EQ(hexUnits(lowerCase(text)), hexUnits(text)) << std::hex << unsigned(capital);
        const QString mixed = QStringLiteral("Ab") + text + QStringLiteral("\x00c4") + text;
        EXPECT_EQ(hexUnits(lowerCase(mixed)),
                  hexUnits(QStringLiteral("ab") + text + QStringLiteral("\x00e4") + text));
    }
}

TEST(LowerCase, OtherTextsAsQt5)
{
    const struct
    {
        QString text;
        QString lower;
    } cases[] = {
        { QStringLiteral("Core"), QStringLiteral("core") },
        { QStringLiteral("\x00c4\x00d6\x00dc"), QStringLiteral("\x00e4\x00f6\x00fc") },
        // Special casing: a dotted capital I lower-cases to two units.
        { QStringLiteral("\x0130x"), QStringLiteral("i\x0307x") },
        { QStringLiteral("\x1e9e"), QStringLiteral("\x00df") },
        { QStringLiteral("\x13a0"), QStringLiteral("\xab70") },
        { QStringLiteral("\x2c2e"), QStringLiteral("\x2c5e") },
        { QString::fromUcs4(U"\U00010400"), QString::fromUcs4(U"\U00010428") },
        { QStringLiteral("\x212a"), QStringLiteral("k") },
        { QString(), QString() },
    };
    for (const auto &c : cases)
        EXPECT_EQ(hexUnits(lowerCase(c.text)), hexUnits(c.lower)) << hexUnits(c.text);
}

TEST(LowerCase, EveryCodePointAsQt5)
{
    // FNV-1a over the units of every code point's lower case, each followed by 0x10000, as
    // QString::toLower of Qt 5.15 gives them: one differing mapping changes it.
    quint64 digest = 14695981039346656037u;
    for (char32_t code = 0; code < 0x110000; ++code) {
        if (code >= 0xd800 && code < 0xe000)
            continue;
        const QString lower = lowerCase(QString::fromUcs4(&code, 1));
        for (QChar unit : lower)
            digest = (digest ^ unit.unicode()) * 1099511628211u;
        digest = (digest ^ 0x10000) * 1099511628211u;
    }
    EXPECT_EQ(digest, 0xfa5411ce25f910e2u);
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// On Qt 5 the decoding is compared with Qt's own codecs on many short byte texts, so that the
// table above is not all that the Qt 6 build rests on.

TEST(UnicodeText, IsTheStreamCodecOnQt5)
{
    // Bytes that start, continue, break and mark sequences, drawn with a fixed seed.
    const QByteArray alphabet(
        "\x00\x0a\x0d\x41\x7f\x80\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xfe\xff"
        "\xbb\x9f\xa0\x90",
        22);
    quint64 seed = 20261224;
    auto next = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return unsigned(seed >> 33);
    };
    const QByteArray marks[]
        = { QByteArray("\xef\xbb\xbf"), QByteArray("\xff\xfe"), QByteArray("\xfe\xff"),
            QByteArray("\xff\xfe\x00\x00", 4), QByteArray("\x00\x00\xfe\xff", 4) };
    QTextCodec *const utf8 = QTextCodec::codecForMib(106);
    for (int i = 0; i < 50000; ++i) {
        QByteArray bytes;
        const int size = int(next() % 12);
        for (int k = 0; k < size; ++k)
            bytes.append(alphabet.at(int(next() % unsigned(alphabet.size()))));
        if (i % 2 == 1)
            bytes.prepend(marks[next() % 5]);
        ASSERT_EQ(hexUnits(unicodeText(bytes)),
                  hexUnits(QTextCodec::codecForUtfText(bytes, utf8)->toUnicode(bytes)))
            << bytes.toHex().constData();
        ASSERT_EQ(hexUnits(utf8Text(bytes)), hexUnits(QString::fromUtf8(bytes)))
            << bytes.toHex().constData();
    }
}
#endif

} // namespace
