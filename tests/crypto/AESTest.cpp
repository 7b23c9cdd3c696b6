/*
 * Checks the AES class, a Rijndael cipher with blocks of 16, 24 or 32 bytes, against published
 * answers and against itself. Tests load key and chain with setKey and then call the block or
 * buffer functions. The object keeps the chain, and Cbc and Cfb calls move it on, so a test that
 * returns to the start of a message needs a new object or another setKey. Refused keys and lengths
 * are recognised by a prefilled output that must stay as it was.
 */
#include "AES.h"
#include "AESTables.h"
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Entries of the published tables (FIPS-197 figures 7 and 14, and the combined tables as every
// table-driven implementation prints them).
TEST(AESTablesTest, MatchPublishedValues)
{
    using namespace AESTables;
    EXPECT_EQ(sBox.v[0x00], 0x63);
    EXPECT_EQ(sBox.v[0x53], 0xed);
    EXPECT_EQ(sBox.v[0xff], 0x16);
    EXPECT_EQ(invSBox.v[0x00], 0x52);
    EXPECT_EQ(invSBox.v[0xed], 0x53);
    EXPECT_EQ(invSBox.v[0xff], 0x7d);
    // An entry packs the S-box value times 2, 1, 1 and 3 in the cipher's field. For 0x00 the S-box
    // gives 63, whose double is c6 and triple a5, hence c66363a5.
    EXPECT_EQ(encryptTables.v[0][0x00], 0xc66363a5u);
    EXPECT_EQ(encryptTables.v[0][0x01], 0xf87c7c84u);
    EXPECT_EQ(encryptTables.v[0][0xff], 0x2c16163au);
    // The other three tables hold the same words turned right by one more byte each: c66363a5,
    // a5c66363, 63a5c663, 6363a5c6.
    EXPECT_EQ(encryptTables.v[1][0x00], 0xa5c66363u);
    EXPECT_EQ(encryptTables.v[2][0x00], 0x63a5c663u);
    EXPECT_EQ(encryptTables.v[3][0x00], 0x6363a5c6u);
    // Here the inverse S-box value is multiplied by 0e, 09, 0d and 0b: for 0x00 that value is 52,
    // which gives 51, f4, a7 and 50.
    EXPECT_EQ(decryptTables.v[0][0x00], 0x51f4a750u);
    EXPECT_EQ(decryptTables.v[0][0x01], 0x7e416553u);
    EXPECT_EQ(decryptTables.v[0][0xff], 0xd0b85742u);
    EXPECT_EQ(decryptTables.v[1][0x00], 0x5051f4a7u);
    EXPECT_EQ(decryptTables.v[3][0x00], 0xf4a75051u);
    // These tables multiply without an S-box step, so the entry for 1 shows the bare factors 0e,
    // 09, 0d and 0b.
    EXPECT_EQ(invMixTables.v[0][0x01], 0x0e090d0bu);
    EXPECT_EQ(invMixTables.v[1][0x01], 0x0b0e090du);
    EXPECT_EQ(roundConstants.v[0], 0x01);
    // Each constant is the one before it doubled in the field: 80 doubled overflows the byte and
    // is reduced to 1b, then 1b becomes 36. AES itself needs ten at most, but a 32-byte block
    // under a 16-byte key expands to 120 words and takes a constant at every fourth word after the
    // first four, 29 in all.
    EXPECT_EQ(roundConstants.v[8], 0x1b);
    EXPECT_EQ(roundConstants.v[9], 0x36);
    EXPECT_EQ(roundConstants.v[25], 0x7d);
    EXPECT_EQ(roundConstants.v[29], 0x91);
    // Holding for all 256 values, this also proves that no two S-box entries are equal.
    for (int x = 0; x < 256; ++x)
        ASSERT_EQ(invSBox.v[sBox.v[x]], x);
}

struct KnownAnswer
{
    const char *name;
    int blockBytes;
    const char *key;
    const char *plain;
    const char *cipher;
    // Follows the longer of key and block, counted in four-byte words, plus 6: a 16-byte key with
    // a 32-byte block gives 8 + 6 = 14.
    int rounds;
};

// FIPS-197 Appendix C, then Gladman's answers for the wider Rijndael blocks.
const KnownAnswer knownAnswers[] = {
    { "Fips197C1", 16, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
      "69c4e0d86a7b0430d8cdb78070b4c55a", 10 },
    { "Fips197C2", 16, "000102030405060708090a0b0c0d0e0f1011121314151617",
      "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191", 12 },
    { "Fips197C3", 16, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
      "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 14 },
    { "GladmanB24K16", 24, "2b7e151628aed2a6abf7158809cf4f3c",
      "3243f6a8885a308d313198a2e03707344a4093822299f31d",
      "b24d275489e82bb8f7375e0d5fcdb1f481757c538b65148a", 12 },
    { "GladmanB24K32", 24, "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
      "3243f6a8885a308d313198a2e03707344a4093822299f31d",
      "0ebacf199e3315c2e34b24fcc7c46ef4388aa475d66c194c", 14 },
    { "GladmanB32K16", 32, "2b7e151628aed2a6abf7158809cf4f3c",
      "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
      "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19", 14 },
    { "GladmanB32K24", 32, "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5",
      "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
      "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2", 14 },
};

class AESKnownAnswerTest : public ::testing::TestWithParam<KnownAnswer>
{
};

TEST_P(AESKnownAnswerTest, BothDirectionsByBlockAndByBuffer)
{
    const KnownAnswer &c = GetParam();
    const QByteArray key = fromHex(c.key);
    const QByteArray plain = fromHex(c.plain);
    const QByteArray cipher = fromHex(c.cipher);
    const QByteArray chain(c.blockBytes, '\0');

    AES aes;
    aes.setKey(bytesOf(key), bytesOf(chain), key.size(), c.blockBytes);
    // Stops here on a refused key, since the cipher calls would then write nothing and every later
    // comparison would fail for that one reason.
    ASSERT_TRUE(aes.isKeyReady());
    EXPECT_EQ(aes.getRoundCount(), c.rounds);

    QByteArray out(c.blockBytes, '\0');
    aes.cipherBlock(bytesOf(plain), bytesOf(out));
    EXPECT_EQ(toHex(out), toHex(cipher));
    aes.invCipherBlock(bytesOf(cipher), bytesOf(out));
    EXPECT_EQ(toHex(out), toHex(plain));

    // Three equal blocks in one buffer: the block loop and the single-block path must agree.
    const QByteArray plains = plain.repeated(3);
    QByteArray outs(plains.size(), '\0');
    aes.encryptBuffer(bytesOf(plains), bytesOf(outs), quint64(plains.size()), Ecb);
    EXPECT_EQ(toHex(outs), toHex(cipher.repeated(3)));
    // Keeps the ciphertext as a value of its own, because outs becomes the destination next.
    const QByteArray ciphers = outs;
    aes.decryptBuffer(bytesOf(ciphers), bytesOf(outs), quint64(ciphers.size()), Ecb);
    EXPECT_EQ(toHex(outs), toHex(plains));
    // The decryption by whole blocks, in place.
    QByteArray blocks = cipher.repeated(9);
    aes.decryptBlocks(bytesOf(blocks), bytesOf(blocks), quint64(blocks.size()));
    EXPECT_EQ(toHex(blocks), toHex(plain.repeated(9)));
}

// decryptBlocks takes its own route where the processor has AES instructions, several blocks at
// a time: on different blocks, at every count up to two groups and a rest, in place and not, it
// gives what the tables give block by block.
TEST(AESModeTest, DecryptBlocksGivesWhatTheTablesGive)
{
    // The fixed seed gives the same keys and blocks on every run.
    std::mt19937 random(29);
    const auto randomBytes = [&random](int size) {
        QByteArray bytes(size, '\0');
        for (char &byte : bytes)
            byte = char(random() & 0xff);
        return bytes;
    };
    for (int keyBytes : { 16, 24, 32 }) {
        for (int blockBytes : { 16, 32 }) {
            const QByteArray key = randomBytes(keyBytes);
            AES aes;
            // No chain is given, as neither decryption below links one block to another.
            aes.setKey(bytesOf(key), nullptr, keyBytes, blockBytes);
            for (int count = 1; count <= 9; ++count) {
                const QByteArray cipher = randomBytes(count * blockBytes);
                QByteArray expected(cipher.size(), '\0');
                // The reference result is made one block at a time, so grouping several blocks
                // cannot affect it.
                for (int at = 0; at < cipher.size(); at += blockBytes)
                    aes.invCipherBlock(bytesOf(cipher) + at, bytesOf(expected) + at);
                QByteArray apart(cipher.size(), '\0');
                aes.decryptBlocks(bytesOf(cipher), bytesOf(apart), quint64(apart.size()));
                QByteArray inPlace = cipher;
                aes.decryptBlocks(bytesOf(inPlace), bytesOf(inPlace), quint64(inPlace.size()));
                const std::string what = "key " + std::to_string(keyBytes) + ", block "
                    + std::to_string(blockBytes) + ", count " + std::to_string(count);
                EXPECT_EQ(toHex(apart), toHex(expected)) << what;
                EXPECT_EQ(toHex(inPlace), toHex(expected)) << what;
            }
        }
    }
}

// The name of each case becomes part of its test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Published, AESKnownAnswerTest, ::testing::ValuesIn(knownAnswers),
                         [](const ::testing::TestParamInfo<KnownAnswer> &info) {
                             return std::string(info.param.name);
                         });

// A cipher keyed with the FIPS-197 C.1 key.
struct KeyedAES
{
    // Objects built with the same block length start with equal key and chain, which the chaining
    // tests rely on. The text decodes to 33 bytes and is cut to one block, enough for each length
    // up to 32.
    KeyedAES(int blockBytes = 16)
        : key(fromHex("000102030405060708090a0b0c0d0e0f"))
        , chain(fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff0001020304050607080910111213141516")
                    .left(blockBytes))
    {
        aes.setKey(bytesOf(key), bytesOf(chain), 16, blockBytes);
    }
    QByteArray key;
    QByteArray chain;
    AES aes;
};

struct BadKeyCase
{
    const char *name;
    int keyBytes;
    int blockBytes;
    bool nullKey;
};

// Each row breaks one argument and leaves the others valid, so a refusal can have only that cause.
// Rijndael as designed also knows lengths of 20 bytes, but this class must refuse them for key and
// block alike.
const BadKeyCase badKeyCases[] = {
    { "Key20", 20, 16, false },        { "Key40", 40, 16, false },   { "Key0", 0, 16, false },
    { "Block8", 16, 8, false },        { "Block20", 16, 20, false }, { "Block0", 16, 0, false },
    { "NegativeKey", -16, 16, false }, { "NullKey", 16, 16, true },
};

class AESBadKeyTest : public ::testing::TestWithParam<BadKeyCase>
{
};

TEST_P(AESBadKeyTest, FreshObjectStaysWithoutKeyAndTouchesNothing)
{
    const BadKeyCase &c = GetParam();
    // Longer than the largest length claimed in the table, 40, so that a read of the claimed
    // length stays inside the buffer.
    const QByteArray key(64, '\x11');
    const QByteArray chain(64, '\x22');
    AES aes;
    aes.setKey(c.nullKey ? nullptr : bytesOf(key), bytesOf(chain), c.keyBytes, c.blockBytes);
    EXPECT_FALSE(aes.isKeyReady());
    // A refused setKey must leave no half-set state: the sizes and the round count stay zero too.
    EXPECT_EQ(aes.getKeyBytes(), 0);
    EXPECT_EQ(aes.getBlockBytes(), 0);
    EXPECT_EQ(aes.getRoundCount(), 0);

    const QByteArray in(32, '\x33');
    // The fill differs from the input bytes, so that copying the input through would show as
    // clearly as encrypting it.
    const QByteArray filled(32, '\x5a');
    for (qint32 mode : { qint32(Ecb), qint32(Cbc), qint32(Cfb) }) {
        QByteArray out = filled;
        aes.decryptBuffer(bytesOf(in), bytesOf(out), 32, mode);
        EXPECT_EQ(out, filled);
        aes.encryptBuffer(bytesOf(in), bytesOf(out), 32, mode);
        EXPECT_EQ(out, filled);
    }
    QByteArray out = filled;
    aes.cipherBlock(bytesOf(in), bytesOf(out));
    aes.invCipherBlock(bytesOf(in), bytesOf(out));
    EXPECT_EQ(out, filled);
}

TEST_P(AESBadKeyTest, KeyedObjectKeepsItsKey)
{
    const BadKeyCase &c = GetParam();
    KeyedAES keyed;
    const QByteArray plain = fromHex("00112233445566778899aabbccddeeff");
    const QByteArray other(64, '\x11');
    // A refused setKey must not disturb the key already loaded, whichever argument is at fault.
    keyed.aes.setKey(c.nullKey ? nullptr : bytesOf(other), bytesOf(other), c.keyBytes,
                     c.blockBytes);
    EXPECT_EQ(keyed.aes.getBlockBytes(), 16);
    QByteArray out(16, '\0');
    keyed.aes.cipherBlock(bytesOf(plain), bytesOf(out));
    // This is the FIPS-197 C.1 answer for the first key, so the whole key schedule survived and
    // not only the reported sizes.
    EXPECT_EQ(toHex(out), QStringLiteral("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

INSTANTIATE_TEST_SUITE_P(Guards, AESBadKeyTest, ::testing::ValuesIn(badKeyCases),
                         [](const ::testing::TestParamInfo<BadKeyCase> &info) {
                             return std::string(info.param.name);
                         });

struct LengthCase
{
    int blockBytes;
    quint64 length;
};

class AESRaggedLengthTest : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P(AESRaggedLengthTest, LeavesOutputUntouchedInEveryMode)
{
    const LengthCase &c = GetParam();
    KeyedAES keyed(c.blockBytes);
    // Twice the longest length used, 48, so that writing past the given length would show in the
    // output as well.
    const QByteArray in(96, '\x33');
    const QByteArray filled(96, '\x5a');
    for (qint32 mode : { qint32(Ecb), qint32(Cbc), qint32(Cfb) }) {
        QByteArray out = filled;
        keyed.aes.encryptBuffer(bytesOf(in), bytesOf(out), c.length, mode);
        EXPECT_EQ(out, filled) << "mode " << mode;
        keyed.aes.decryptBuffer(bytesOf(in), bytesOf(out), c.length, mode);
        EXPECT_EQ(out, filled) << "mode " << mode;
    }
}

// Lengths of zero and lengths that are not whole blocks must write nothing, not even the whole
// blocks they contain: 17 holds one full block of 16 and is still refused. The multiple is that of
// the object's own block, so 32 is ragged for 24 and 48 is ragged for 32.
INSTANTIATE_TEST_SUITE_P(Guards, AESRaggedLengthTest,
                         ::testing::Values(LengthCase { 16, 0 }, LengthCase { 16, 17 },
                                           LengthCase { 16, 8 }, LengthCase { 24, 16 },
                                           LengthCase { 24, 32 }, LengthCase { 32, 48 },
                                           LengthCase { 32, 0 }));

TEST(AESModeTest, EcbGivesEqualBlocksForEqualInputAndOddModesActAsEcb)
{
    KeyedAES keyed;
    const QByteArray plain = fromHex("00112233445566778899aabbccddeeff").repeated(2);
    QByteArray ecb(32, '\0');
    keyed.aes.encryptBuffer(bytesOf(plain), bytesOf(ecb), 32, Ecb);
    EXPECT_EQ(ecb.left(16), ecb.mid(16));
    // A mode number outside the known ones is not refused as a bad length is: it must give the Ecb
    // result in both directions.
    for (qint32 mode : { 7, -1, 3 }) {
        QByteArray other(32, '\0');
        keyed.aes.encryptBuffer(bytesOf(plain), bytesOf(other), 32, mode);
        EXPECT_EQ(other, ecb) << "mode " << mode;
        keyed.aes.decryptBuffer(bytesOf(ecb), bytesOf(other), 32, mode);
        EXPECT_EQ(other, plain) << "mode " << mode;
    }
}

class AESChainingTest : public ::testing::TestWithParam<std::tuple<qint32, int>>
{
};

// The chain carries over from one call to the next: one call over three blocks equals three
// calls of one block, in both directions, and decryption after reloading the chain goes back.
TEST_P(AESChainingTest, ChainCarriesAcrossCalls)
{
    const qint32 mode = std::get<0>(GetParam());
    const int blockBytes = std::get<1>(GetParam());
    QByteArray plain;
    // As 7 is odd, the low bytes repeat only after 256 steps, and the longest input has 96, so no
    // byte value occurs twice. With 16-byte blocks, the three blocks start with 1, 113 and 225.
    for (int i = 0; i < 3 * blockBytes; ++i)
        plain.append(char(i * 7 + 1));
    const int size = plain.size();

    KeyedAES whole(blockBytes);
    QByteArray oneCall(size, '\0');
    whole.aes.encryptBuffer(bytesOf(plain), bytesOf(oneCall), quint64(size), mode);

    // A second object is needed, because the first one's chain has already moved to the end of the
    // message.
    KeyedAES pieces(blockBytes);
    QByteArray threeCalls(size, '\0');
    for (int offset = 0; offset < size; offset += blockBytes)
        pieces.aes.encryptBuffer(bytesOf(plain) + offset, bytesOf(threeCalls) + offset,
                                 quint64(blockBytes), mode);
    EXPECT_EQ(toHex(threeCalls), toHex(oneCall));
    // Equal blocks do not show through a chained mode.
    EXPECT_NE(oneCall.left(blockBytes), oneCall.mid(blockBytes, blockBytes));

    // Without reloading, the chain is the last ciphertext block and decryption goes wrong.
    QByteArray stale(size, '\0');
    whole.aes.decryptBuffer(bytesOf(oneCall), bytesOf(stale), quint64(size), mode);
    // Only the first block is compared. The later ones are chained to ciphertext that stands in
    // the buffer, so they come out right even from a wrong start.
    EXPECT_NE(stale.left(blockBytes), plain.left(blockBytes));

    // A new object stands for the reloaded chain. Decrypting block by block also proves that each
    // call leaves its last ciphertext block as the chain for the next.
    KeyedAES reloaded(blockBytes);
    QByteArray back(size, '\0');
    for (int offset = 0; offset < size; offset += blockBytes)
        reloaded.aes.decryptBuffer(bytesOf(oneCall) + offset, bytesOf(back) + offset,
                                   quint64(blockBytes), mode);
    EXPECT_EQ(toHex(back), toHex(plain));
}

// Two modes with three block lengths give six runs.
INSTANTIATE_TEST_SUITE_P(Modes, AESChainingTest,
                         ::testing::Combine(::testing::Values(qint32(Cbc), qint32(Cfb)),
                                            ::testing::Values(16, 24, 32)));

// SP 800-38A F.2.1 and F.3.13, first block: CBC runs the inverse cipher to decrypt, CFB the
// forward cipher in both directions.
TEST(AESModeTest, CbcAndCfbMatchPublishedFirstBlock)
{
    const QByteArray key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray iv = fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = fromHex("6bc1bee22e409f96e93d7e117393172a");
    struct
    {
        qint32 mode;
        const char *cipher;
    } cases[] = { { Cbc, "7649abac8119b246cee98e9b12e9197d" },
                  { Cfb, "3b3fd92eb72dad20333449f8e83cfb4a" } };
    for (const auto &c : cases) {
        AES aes;
        aes.setKey(bytesOf(key), bytesOf(iv), 16, 16);
        QByteArray out(16, '\0');
        aes.encryptBuffer(bytesOf(plain), bytesOf(out), 16, c.mode);
        EXPECT_EQ(toHex(out), QString::fromLatin1(c.cipher));
        // The encryption replaced the chain with its ciphertext, so the initial vector must be
        // loaded again before decrypting.
        aes.setKey(bytesOf(key), bytesOf(iv), 16, 16);
        const QByteArray cipher = out;
        aes.decryptBuffer(bytesOf(cipher), bytesOf(out), 16, c.mode);
        EXPECT_EQ(toHex(out), toHex(plain));
    }
    // CFB decryption is the forward cipher of the chain XOR the ciphertext.
    AES aes;
    aes.setKey(bytesOf(key), bytesOf(iv), 16, 16);
    QByteArray keyStream(16, '\0');
    aes.cipherBlock(bytesOf(iv), bytesOf(keyStream));
    const QByteArray cipher = fromHex("3b3fd92eb72dad20333449f8e83cfb4a");
    // For the first byte the encrypted vector gives 50, and 50 XOR the ciphertext byte 3b is 6b,
    // where the plaintext begins.
    for (int i = 0; i < 16; ++i)
        keyStream[i] = char(keyStream[i] ^ cipher[i]);
    EXPECT_EQ(toHex(keyStream), toHex(plain));
}

TEST(AESModeTest, LivesOnTheStackAndBlockOperationsMayWorkInPlace)
{
    AES aes;
    const QByteArray key = fromHex("000102030405060708090a0b0c0d0e0f");
    // The key also fills the chain argument, which has no effect here, as single-block calls do
    // not chain.
    aes.setKey(bytesOf(key), bytesOf(key), 16, 16);
    QByteArray block = fromHex("00112233445566778899aabbccddeeff");
    // With source and destination the same, the block must be read in full before the first byte
    // is written.
    aes.cipherBlock(bytesOf(block), bytesOf(block));
    EXPECT_EQ(toHex(block), QStringLiteral("69c4e0d86a7b0430d8cdb78070b4c55a"));
    aes.invCipherBlock(bytesOf(block), bytesOf(block));
    EXPECT_EQ(toHex(block), QStringLiteral("00112233445566778899aabbccddeeff"));
}

} // namespace
