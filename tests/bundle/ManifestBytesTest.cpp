/*
 * Checks that the fast manifest reader gives the same fields as a slow route through QJsonDocument
 * for files that are awkward at byte level: byte-order marks, broken UTF-8, NULs, encryption and
 * texts past their limits. Each content goes to a file that is read by the literal route, by
 * ManifestReader::load and by readManifestFields, and the resulting bundles are compared as text.
 * The literal result is the expected value, so a new case needs only its bytes. A last test fixes
 * by hand what an encrypted text with a NUL inside must give.
 */
#include "AES.h"
#include "Bundle.h"
#include "LiteralReading.h"
#include "ManifestCipher.h"
#include "ManifestReader.h"
#include "TestFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>

#include <gtest/gtest.h>

namespace {

// The reader's fields as one comparable text, validation included.
QString describe(const Bundle &bundle)
{
    // Path and state stay out of the text, since readManifestFields does not carry them over and
    // equal fields would then compare as different.
    QStringList parts { bundle.validate() ? QStringLiteral("valid") : QStringLiteral("invalid"),
                        bundle.getName(), bundle.getVersion(), QString::number(bundle.getType()),
                        bundle.getLibraries().join(QLatin1Char('|')) };
    for (const DependencySpec &spec : bundle.getDependencies())
        parts << QStringLiteral("[%1 %2 %3]").arg(spec.name, spec.version).arg(spec.kind);
    return parts.join(QLatin1Char(';'));
}

QString literalRead(const QString &path)
{
    Bundle bundle;
    // A description starts with "valid" or "invalid", so this marker matches none and a file that
    // fails to open shows up as a mismatch.
    if (!readManifestLiterally(path, bundle))
        return QStringLiteral("unopened");
    return describe(bundle);
}

QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? QByteArray("\xfe\xff", 2) : QByteArray("\xff\xfe", 2);
    // A QChar is one UTF-16 unit, so a character beyond the basic plane is written as its two
    // surrogates. The euro sign, 0x20ac, gives 20 ac in big-endian order and ac 20 in
    // little-endian.
    for (QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xff);
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

// Takes bytes, where encryptManifestText takes a QString: decoding to a QString first would
// replace the invalid sequences that some cases need inside the encrypted text.
QByteArray encrypted(const QByteArray &plainBytes)
{
    const QByteArray chain(16, '\0');
    return encryptText(plainBytes, manifestKey().toUtf8(), chain, Ecb);
}

QVector<QByteArray> contents()
{
    const QByteArray json = R"({"Bundle Name": "Log\u00e9", "Bundle Version": "1.0.0.0",)"
                            R"( "BundleType": "initialize", "LoadDLL": ["a.dll"],)"
                            R"( "Dependencise": [{"Bundle Name": "Core", "type": "Optional"}]})";
    // Holds UTF-8 sequences of two, three and four bytes; the last becomes a surrogate pair in
    // UTF-16.
    const QByteArray nonAscii
        = "{\"Bundle Name\": \"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\","
          " \"Bundle Version\": \"1.0.0.0\", \"BundleType\": \"onlyLoad\","
          " \"LoadDLL\": [\"\xc3\xa9.dll\"]}";
    QByteArray withCrs = json;
    withCrs.replace(",", ",\r\n").replace("Log", "L\ro\rg");
    QByteArray withNul = json;
    // The length of 7 keeps the NUL and what follows; without it the array would end after "a".
    withNul.replace("a.dll", QByteArray("a\0b.dll", 7));
    // The copies around nonAscii and json matter because replace() changes its array in place. In
    // the surrogate case 255 letters come first, so the pair takes units 256 and 257 and a cut
    // after 256 splits it.
    QVector<QByteArray> list {
        QByteArray(),
        " \r\n",
        json,
        withCrs,
        withNul,
        nonAscii,
        QByteArray("\xef\xbb\xbf") + json,
        QByteArray("\xef\xbb\xbf") + nonAscii,
        utf16(QString::fromUtf8(nonAscii), false),
        utf16(QString::fromUtf8(json), true),
        QByteArray("\xff\xfe\x00\x00", 4) + json,
        QByteArray("\x00\x00\xfe\xff", 4) + json,
        "[1, 2]",
        "{}",
        // Invalid sequences: a stray continuation byte, an overlong form, a surrogate, 0xff.
        QByteArray(nonAscii).replace("Gr", "G\x80r"),
        QByteArray(nonAscii).replace("Gr", "G\xc0\xafr"),
        QByteArray(nonAscii).replace("Gr", "G\xed\xa0\x80r"),
        QByteArray(nonAscii).replace("Gr", "G\xffr"),
        encrypted(json),
        encrypted(json) + "\r\n",
        encrypted(json) + "\n{\"Bundle Name\": \"Other\"}",
        encrypted(nonAscii),
        encrypted(QByteArray(nonAscii).replace("Gr", "G\xed\xa0\x80r")),
        encrypted(QByteArray(nonAscii).replace("Gr", "G\xffr")),
        encrypted("{}") + "\n" + json,
        encrypted(json).left(30),
        // Base64 of plain JSON, whose ragged length is not decrypted; a stop character first.
        base64Encode(reinterpret_cast<const unsigned char *>(json.constData()),
                     quint64(json.size())),
        "=" + json,
        "QUJD" + json,
        // Texts past their limits, kept only to one unit past it: plain and with escapes (the
        // scanner's), beyond ASCII (the document's), and a surrogate pair across the cut.
        QByteArray(json).replace("Log\\u00e9", QByteArray(300, 'L')),
        QByteArray(json).replace("Log\\u00e9", QByteArray("\\t").repeated(300)),
        QByteArray(json)
            .replace("Core", QByteArray(300, 'C'))
            .replace("a.dll", QByteArray(5000, 'a')),
        QByteArray(json).replace("Log\\u00e9", QByteArray(255, 'L') + "\xf0\x9f\x98\x80x"),
        QByteArray(json).replace("1.0.0.0", "1.0.0." + QByteArray(300, '0') + "\xc3\xa9"),
    };
    return list;
}

TEST(ManifestBytes, ReaderGivesTheLiteralRulesResult)
{
    TestFolder folder;
    const QVector<QByteArray> list = contents();
    for (int i = 0; i < list.size(); ++i) {
        const QString path = folder.write(QStringLiteral("c%1.manifest").arg(i), list.at(i));
        const QString expected = literalRead(path);
        Bundle loaded;
        ManifestReader::load(loaded, path);
        EXPECT_EQ(describe(loaded), expected) << "case " << i << ": " << list.at(i).toHex().data();
        // A fresh bundle is needed because readManifestFields appends to the lists already there.
        Bundle read;
        readManifestFields(read, path);
        EXPECT_EQ(describe(read), expected) << "case " << i;
    }
}

// A plain text that holds a NUL byte ends there, whatever Qt reads it: what follows would make it
// no JSON object.
TEST(ManifestBytes, DecryptedTextEndsAtNul)
{
    TestFolder folder;
    const QByteArray json
        = "{\"Bundle Name\": \"Gr\xc3\xbc\xc3\x9f\", \"Bundle Version\": \"1.0.0.0\","
          " \"BundleType\": \"onlyLoad\", \"LoadDLL\": [\"a.dll\"]}";
    // The length of 10 counts the leading NUL; without it nothing would be appended and the test
    // would pass without testing anything.
    const QString path = folder.write(QStringLiteral("ends-at-nul.manifest"),
                                      encrypted(json + QByteArray("\0, \"x\": [}", 10)));
    Bundle bundle;
    EXPECT_TRUE(ManifestReader::load(bundle, path));
    EXPECT_EQ(bundle.getName(), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"));
}

} // namespace
