/*
 * Pins down the manifest text format layer by layer: Base64 coding, removal of padding after
 * decryption, and whole manifests encrypted and decrypted again. Tables of cases feed the
 * parameterized tests, and single tests cover keys, modes and plain JSON input. To reach the
 * unpadding with chosen bytes, encryptRaw goes to the AES class directly and so bypasses the
 * padding that encryptText adds. Most cases share one fixed key and a zero chain, which keeps
 * expected results repeatable.
 */
#include "ManifestCipher.h"
#include "AES.h"
#include "CryptoTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QByteArray testKey("0123456789abcdef");
const QByteArray zeroChain(16, '\0');

// Base64 of the raw AES-128-ECB encryption of bytes (a multiple of 16), no padding added: lets a
// test choose exactly the bytes the unpadding sees.
QByteArray encryptRaw(const QByteArray &plain)
{
    AES aes;
    // The lengths are key bytes and block bytes. ECB does not use the chain, but setKey takes one
    // anyway.
    aes.setKey(bytesOf(testKey), bytesOf(zeroChain), 16, 16);
    QByteArray out(plain.size(), '\0');
    aes.encryptBuffer(bytesOf(plain), bytesOf(out), quint64(plain.size()), Ecb);
    return base64Encode(bytesOf(out), quint64(out.size()));
}

struct Base64Case
{
    const char *text;
    // The decode-stop test compares this text directly with toHex output, which is lowercase, so
    // it must be lowercase here too.
    const char *bytesHex;
};

// RFC 4648 section 10 in both directions.
const Base64Case rfcCases[] = {
    { "", "" },
    { "Zg==", "66" },
    { "Zm8=", "666f" },
    { "Zm9v", "666f6f" },
    { "Zm9vYg==", "666f6f62" },
    { "Zm9vYmE=", "666f6f6261" },
    { "Zm9vYmFy", "666f6f626172" },
    { "+/+/", "fbffbf" },
};

class Base64RfcTest : public ::testing::TestWithParam<Base64Case>
{
};

// Each row is checked in both directions, so its text must be the canonical encoding with full "="
// padding.
TEST_P(Base64RfcTest, EncodesAndDecodes)
{
    const Base64Case &c = GetParam();
    const QByteArray bytes = QByteArray::fromHex(c.bytesHex);
    EXPECT_EQ(base64Encode(bytesOf(bytes), quint64(bytes.size())), QByteArray(c.text));
    EXPECT_EQ(toHex(base64Decode(c.text)), toHex(bytes));
}

INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64RfcTest, ::testing::ValuesIn(rfcCases));

// The decoder stops at the first "=" or character outside the alphabet; an incomplete last group
// gives the bytes its characters determine.
const Base64Case decodeStops[] = {
    { "Zm9vYmFy\nZm9v", "666f6f626172" },
    { "Zm9v\n", "666f6f" },
    { "Zm9v YmFy", "666f6f" },
    { "Zm9v-mFy", "666f6f" },
    { "Zm9v_mFy", "666f6f" },
    { "Zm9v\xc3\xa9mFy", "666f6f" },
    { "Zm=9v", "66" },
    { "Z", "" },
    { "Zg", "66" },
    { "Zh", "66" },
    { "Zm9", "666f" },
    { "Zm9vY", "666f6f" },
    { "{\"Bundle Name\": \"x\"}", "" },
    { " Zm9v", "" },
};

class Base64DecodeStopTest : public ::testing::TestWithParam<Base64Case>
{
};

// Leftover bits that do not fill a byte are dropped. "Zh" holds the values 25 and 33, bits 011001
// 100001: the first eight give 66 and the last four vanish, so "Zg" and "Zh" decode alike.
TEST_P(Base64DecodeStopTest, DecodesUpToTheStop)
{
    EXPECT_EQ(toHex(base64Decode(GetParam().text)), QString::fromLatin1(GetParam().bytesHex));
}

INSTANTIATE_TEST_SUITE_P(Stops, Base64DecodeStopTest, ::testing::ValuesIn(decodeStops));

TEST(Base64Test, NullOrEmptyInputEncodesToNothing)
{
    // The null pointer comes with a non-zero length, so the length alone cannot be what yields the
    // empty result.
    EXPECT_TRUE(base64Encode(nullptr, 10).isEmpty());
    const unsigned char byte = 0;
    EXPECT_TRUE(base64Encode(&byte, 0).isEmpty());
}

// Bytes chosen for the unpadding; encrypted raw (a multiple of 16) or only Base64-encoded (any
// other length, which is never decrypted).
struct UnpadCase
{
    // Becomes the test's name suffix, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    QByteArray bytes;
    bool encrypt;
    QByteArray expected;
};

QByteArray repeatedByte(int value, int count)
{
    return QByteArray(count, char(value));
}

// The rows together fix one rule. The last byte n counts as padding when it lies between 1 and the
// length; the last n bytes must then all equal n, or the whole result is empty. Any other n
// removes nothing. What remains is cut at the first zero byte. In ZeroInsideCuts, n is 4, which
// leaves 12 bytes, and the zero after "abc" cuts them to 3.
std::vector<UnpadCase> unpadCases()
{
    const QByteArray twelve("abcdefghijkl");
    // Twenty bytes long, so not whole blocks. Its last byte, "}", has the value 125, beyond the
    // length, so nothing is taken as padding.
    const QByteArray json20("{\"Bundle Name\":\"ab\"}");
    return {
        { "FullPaddingBlock", repeatedByte(16, 16), true, "" },
        { "OneBytePadding", QByteArray("fifteen bytes!!") + char(1), true, "fifteen bytes!!" },
        { "LastByteZero", QByteArray("fifteen bytes!!") + char(0), true, "fifteen bytes!!" },
        { "LastByteHighBit", QByteArray("fifteen bytes!!") + char(0x80), true,
          QByteArray("fifteen bytes!!") + char(0x80) },
        { "LastByteBeyondLength", QByteArray("fifteen bytes!!") + char(17), true,
          QByteArray("fifteen bytes!!") + char(17) },
        { "MismatchEmptiesAll", QByteArray("fourteen bytes") + char(3) + char(4), true, "" },
        { "MismatchAtFarEnd", QByteArray("thirteen byte") + char(2) + char(3) + char(3), true, "" },
        { "PaddingOfTwentyAcrossBlocks", twelve + repeatedByte(20, 20), true, twelve },
        { "PaddingOfWholeLength", repeatedByte(32, 32), true, "" },
        { "ZeroInsideCuts",
          QByteArray("abc") + char(0) + QByteArray("defghijk") + repeatedByte(4, 4), true, "abc" },
        { "RaggedPlainJsonKept", json20, false, json20 },
        { "RaggedPaddingStillRemoved", QByteArray("abcdefg") + repeatedByte(3, 3), false,
          "abcdefg" },
        { "RaggedMismatchEmpties", QByteArray("abcdefg") + char(2) + char(3) + char(3), false, "" },
    };
}

class UnpadTest : public ::testing::TestWithParam<UnpadCase>
{
};

TEST_P(UnpadTest, FollowsTheStoredManifestRule)
{
    const UnpadCase &c = GetParam();
    // Both paths give Base64 text, so decryptText is called the same way; only the decoded length
    // decides whether decryption takes place.
    const QByteArray text
        = c.encrypt ? encryptRaw(c.bytes) : base64Encode(bytesOf(c.bytes), quint64(c.bytes.size()));
    EXPECT_EQ(toHex(decryptText(text, testKey, zeroChain, Ecb)), toHex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Padding, UnpadTest, ::testing::ValuesIn(unpadCases()),
                         [](const ::testing::TestParamInfo<UnpadCase> &info) {
                             return std::string(info.param.name);
                         });

struct SizeCase
{
    int bytes;
    // Follows from the padded size. 16 bytes of text pad to 32, which make 11 groups of three and
    // so 44 characters; the last group holds two bytes, hence one "=".
    int base64Length;
    const char *ending;
};

class ManifestSizeTest : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(ManifestSizeTest, EncryptsToWholePaddedBlocksAndBack)
{
    const SizeCase &c = GetParam();
    QString text;
    // ASCII letters only, so the number of characters equals the number of UTF-8 bytes that get
    // padded.
    for (int i = 0; i < c.bytes; ++i)
        text.append(QChar('a' + i % 26));
    const QString key = QString::fromLatin1(testKey);
    const QString encrypted = encryptManifestText(text, key);
    EXPECT_EQ(encrypted.size(), c.base64Length);
    EXPECT_TRUE(encrypted.endsWith(QLatin1String(c.ending))) << encrypted.toStdString();
    // Padding is always added, so a text that already fills its blocks gains another: 15 bytes
    // give 16, but 16 give 32.
    EXPECT_EQ(base64Decode(encrypted.toLatin1()).size(), (c.bytes / 16 + 1) * 16);
    EXPECT_EQ(decryptManifestText(encrypted, key), text);
    // A line break at the end, as a text file may have, must not change the result, because the
    // decoder stops before it.
    EXPECT_EQ(decryptManifestText(encrypted + QLatin1String("\r\n"), key), text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ManifestSizeTest,
                         ::testing::Values(SizeCase { 0, 24, "==" }, SizeCase { 15, 24, "==" },
                                           SizeCase { 16, 44, "=" }, SizeCase { 17, 44, "=" },
                                           SizeCase { 31, 44, "=" }, SizeCase { 32, 64, "" }));

TEST(ManifestCipherTest, EmptyTextIsOneBlockOfSixteens)
{
    const QString encrypted = encryptManifestText(QString(), QString::fromLatin1(testKey));
    // Equality with the raw encryption shows both the padding value and that manifest text uses
    // ECB with the key's 16 bytes.
    EXPECT_EQ(encrypted.toLatin1(), encryptRaw(repeatedByte(16, 16)));
}

TEST(ManifestCipherTest, RoundTripsUnicodeAndCutsAtNul)
{
    const QString key = QString::fromLatin1(testKey);
    // Two-, three- and four-byte UTF-8 sequences make the byte count differ from the character
    // count, so padding by characters would fail here.
    const QString text = QStringLiteral("{\"Bundle Name\": \"Zürich – 東京 🚀\"}");
    EXPECT_EQ(decryptManifestText(encryptManifestText(text, key), key), text);
    const QString withNul = QStringLiteral("before") + QChar(0) + QStringLiteral("after");
    EXPECT_EQ(decryptManifestText(encryptManifestText(withNul, key), key),
              QStringLiteral("before"));
}

TEST(ManifestCipherTest, PlainJsonManifestDecryptsToNothing)
{
    // The opening brace is outside the Base64 alphabet, as is the line break put before it below,
    // so decoding yields no bytes and the result is empty.
    const QString manifest = QStringLiteral("{\n    \"Bundle Name\": \"Logger\"\n}\n");
    EXPECT_TRUE(decryptManifestText(manifest, manifestKey()).isEmpty());
    EXPECT_TRUE(decryptManifestText(QStringLiteral("\n") + manifest, manifestKey()).isEmpty());
}

TEST(ManifestCipherTest, WrongKeyNeverGivesTheManifest)
{
    const QString manifest
        = QStringLiteral("{\"Bundle Name\": \"Logger\", \"Bundle Version\": \"1.0.0.0\"}");
    const QString encrypted = encryptManifestText(manifest, manifestKey());
    for (const char *other : { "0000000000000000", "KVXManifestKey17", "kvxmanifestkey16" }) {
        const QString key = QString::fromLatin1(other);
        // The build's key may be one of these, and decryption would then rightly succeed.
        if (key == manifestKey())
            continue;
        const QString result = decryptManifestText(encrypted, key);
        EXPECT_NE(result, manifest);
        // Stronger than being different: a wrong key must not yield any text that parses as a JSON
        // object.
        EXPECT_FALSE(QJsonDocument::fromJson(result.toUtf8()).isObject());
    }
}

TEST(ManifestCipherTest, BuildKeyIsSixteenAsciiCharacters)
{
    const QString key = manifestKey();
    ASSERT_EQ(key.size(), 16);
    // Sixteen characters that also take sixteen UTF-8 bytes can only be ASCII, so the key converts
    // without loss and fills AES-128 exactly.
    EXPECT_EQ(key.toUtf8().size(), 16);
    const QString manifest = QStringLiteral("{\"Bundle Name\": \"Core\"}");
    EXPECT_EQ(decryptManifestText(encryptManifestText(manifest, key), key), manifest);
}

// A key shorter than 16 bytes is not used: nothing is encrypted, and nothing is decrypted (the
// text then goes through the unpadding as decoded, like any text that cannot be decrypted).
TEST(ManifestCipherTest, ShortKeyIsNotUsed)
{
    EXPECT_TRUE(encryptText("abc", "short", zeroChain, Ecb).isEmpty());
    const QByteArray encrypted = encryptText("{\"a\":1}", testKey, zeroChain, Ecb);
    const QByteArray result = decryptText(encrypted, "short", zeroChain, Ecb);
    // Only inequality is checked, since the result is whatever unpadding makes of the still
    // encrypted block.
    EXPECT_NE(result, QByteArray("{\"a\":1}"));
    // Only the first 16 bytes of a longer key count.
    EXPECT_EQ(decryptText(encrypted, testKey + "tail", zeroChain, Ecb), QByteArray("{\"a\":1}"));
}

TEST(ManifestCipherTest, ChainedModesRoundTripThroughText)
{
    // A non-zero chain matters: with zeros, the first CBC block would equal the ECB one.
    const QByteArray chain = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain("a text of more than one block, in a chained mode");
    for (qint32 mode : { qint32(Cbc), qint32(Cfb) }) {
        const QByteArray encrypted = encryptText(plain, testKey, chain, mode);
        // Shows that the mode takes effect; a round trip alone would also pass if both directions
        // ignored it and used ECB.
        EXPECT_NE(encrypted, encryptText(plain, testKey, chain, Ecb));
        EXPECT_EQ(decryptText(encrypted, testKey, chain, mode), plain) << "mode " << mode;
    }
}

} // namespace
