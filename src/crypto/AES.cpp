/*
 * Enciphers and deciphers with 16-, 24- or 32-byte keys and, independently, blocks of those same
 * sizes. setKey must succeed first: it expands the key into one schedule for each direction, and
 * until then the other calls return without writing output. Buffers go through the chaining modes
 * block by block, or in Ecb through loops that take two 16-byte blocks at once; wider blocks have
 * a general path of their own. The chain block lives in the object and carries over from one
 * buffer call to the next, so the order of Cbc and Cfb calls matters until setKey sets it again.
 */
#include "AES.h"

#include "AESInstructions.h"
#include "AESTables.h"

#include <QtEndian>

#include <cstring>

using namespace AESTables;

namespace {

// One load or store and a byte swap, where byte-wise shifting would cost a dozen instructions.
inline quint32 loadWord(const unsigned char *bytes)
{
    // The first byte lands in the top bits whatever the processor's byte order: 01 02 03 04 loads
    // as 0x01020304. The round code relies on this when it takes rows 0 to 3 of a column with
    // shifts of 24, 16, 8 and 0.
    return qFromBigEndian<quint32>(bytes);
}

inline void storeWord(unsigned char *bytes, quint32 value)
{
    qToBigEndian<quint32>(value, bytes);
}

// Puts each of the four bytes through the S-box and leaves it in its place; only the key expansion
// in setKey needs this.
inline quint32 subWord(quint32 w)
{
    return word(sBox.v[w >> 24], sBox.v[(w >> 16) & 0xff], sBox.v[(w >> 8) & 0xff],
                sBox.v[w & 0xff]);
}

// Applies the inverse column mix to one word as four look-ups, one for each byte, joined by XOR.
// setKey uses it to turn encryption round keys into the ones the decryption tables need.
inline quint32 invMixColumn(quint32 w)
{
    return invMixTables.v[0][w >> 24] ^ invMixTables.v[1][(w >> 16) & 0xff]
        ^ invMixTables.v[2][(w >> 8) & 0xff] ^ invMixTables.v[3][w & 0xff];
}

inline bool supportedSize(qint32 bytes)
{
    return bytes == 16 || bytes == 24 || bytes == 32;
}

inline void xorBytes(unsigned char *target, const unsigned char *source, qint32 count)
{
    for (qint32 i = 0; i < count; ++i)
        target[i] ^= source[i];
}

// The 16-byte path: the state stays in four registers, each full round is sixteen look-ups in
// the combined tables. Kept free of the object so the compiler can keep everything in registers
// inside the buffer loops.
Q_ALWAYS_INLINE void encrypt16(const quint32 (*rk)[8], int rounds, const unsigned char *in,
                               unsigned char *out)
{
    // `rk` holds rounds + 1 rows: row 0 is mixed in before the first round, the last row in the
    // closing one. All four input words are read before anything is stored, so `in` and `out` may
    // be the same block, as encryptBuffer has it for the chain.
    const quint32(*const te)[256] = encryptTables.v;
    quint32 s0 = loadWord(in) ^ rk[0][0];
    quint32 s1 = loadWord(in + 4) ^ rk[0][1];
    quint32 s2 = loadWord(in + 8) ^ rk[0][2];
    quint32 s3 = loadWord(in + 12) ^ rk[0][3];
    for (int r = 1; r < rounds; ++r) {
        // Row n of an output column comes from the column n places further on, wrapping after 3:
        // t0 reads s0, s1, s2, s3 and t1 reads s1, s2, s3, s0. The results wait in t0 to t3
        // because each old word is still needed by all four.
        const quint32 t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff]
            ^ te[3][s3 & 0xff] ^ rk[r][0];
        const quint32 t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff]
            ^ te[3][s0 & 0xff] ^ rk[r][1];
        const quint32 t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff]
            ^ te[3][s1 & 0xff] ^ rk[r][2];
        const quint32 t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff]
            ^ te[3][s2 & 0xff] ^ rk[r][3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The closing round has no column mix, so it uses the plain S-box instead of the combined
    // tables.
    const quint8 *sb = sBox.v;
    const quint32 *last = rk[rounds];
    storeWord(out,
              word(sb[s0 >> 24], sb[(s1 >> 16) & 0xff], sb[(s2 >> 8) & 0xff], sb[s3 & 0xff])
                  ^ last[0]);
    storeWord(out + 4,
              word(sb[s1 >> 24], sb[(s2 >> 16) & 0xff], sb[(s3 >> 8) & 0xff], sb[s0 & 0xff])
                  ^ last[1]);
    storeWord(out + 8,
              word(sb[s2 >> 24], sb[(s3 >> 16) & 0xff], sb[(s0 >> 8) & 0xff], sb[s1 & 0xff])
                  ^ last[2]);
    storeWord(out + 12,
              word(sb[s3 >> 24], sb[(s0 >> 16) & 0xff], sb[(s1 >> 8) & 0xff], sb[s2 & 0xff])
                  ^ last[3]);
}

// Mirrors encrypt16 with the rows shifted the other way: t0 takes its bytes from s0, s3, s2, s1.
// It has the same shape of round only because `rk` is the schedule setKey prepares for decryption,
// in reverse order and with its middle rows passed through invMixColumn; the encryption schedule
// would give wrong output here.
Q_ALWAYS_INLINE void decrypt16(const quint32 (*rk)[8], int rounds, const unsigned char *in,
                               unsigned char *out)
{
    const quint32(*const td)[256] = decryptTables.v;
    quint32 s0 = loadWord(in) ^ rk[0][0];
    quint32 s1 = loadWord(in + 4) ^ rk[0][1];
    quint32 s2 = loadWord(in + 8) ^ rk[0][2];
    quint32 s3 = loadWord(in + 12) ^ rk[0][3];
    for (int r = 1; r < rounds; ++r) {
        const quint32 t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff]
            ^ td[3][s1 & 0xff] ^ rk[r][0];
        const quint32 t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff]
            ^ td[3][s2 & 0xff] ^ rk[r][1];
        const quint32 t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff]
            ^ td[3][s3 & 0xff] ^ rk[r][2];
        const quint32 t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff]
            ^ td[3][s0 & 0xff] ^ rk[r][3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const quint8 *sb = invSBox.v;
    const quint32 *last = rk[rounds];
    storeWord(out,
              word(sb[s0 >> 24], sb[(s3 >> 16) & 0xff], sb[(s2 >> 8) & 0xff], sb[s1 & 0xff])
                  ^ last[0]);
    storeWord(out + 4,
              word(sb[s1 >> 24], sb[(s0 >> 16) & 0xff], sb[(s3 >> 8) & 0xff], sb[s2 & 0xff])
                  ^ last[1]);
    storeWord(out + 8,
              word(sb[s2 >> 24], sb[(s1 >> 16) & 0xff], sb[(s0 >> 8) & 0xff], sb[s3 & 0xff])
                  ^ last[2]);
    storeWord(out + 12,
              word(sb[s3 >> 24], sb[(s2 >> 16) & 0xff], sb[(s1 >> 8) & 0xff], sb[s0 & 0xff])
                  ^ last[3]);
}

// One full round of the 16-byte path for one state, given the source column of rows 1 to 3 for
// each output word (encryption reads columns c+1, c+2, c+3; decryption c+3, c+2, c+1).
#define KVX_AES_ROUND(T, s, t, k, i1, i2, i3)                                                      \
    do {                                                                                           \
        t[0] = T[0][s[0] >> 24] ^ T[1][(s[i1 & 3] >> 16) & 0xff] ^ T[2][(s[i2 & 3] >> 8) & 0xff]   \
            ^ T[3][s[i3 & 3] & 0xff] ^ k[0];                                                       \
        t[1] = T[0][s[1] >> 24] ^ T[1][(s[(i1 + 1) & 3] >> 16) & 0xff]                             \
            ^ T[2][(s[(i2 + 1) & 3] >> 8) & 0xff] ^ T[3][s[(i3 + 1) & 3] & 0xff] ^ k[1];           \
        t[2] = T[0][s[2] >> 24] ^ T[1][(s[(i1 + 2) & 3] >> 16) & 0xff]                             \
            ^ T[2][(s[(i2 + 2) & 3] >> 8) & 0xff] ^ T[3][s[(i3 + 2) & 3] & 0xff] ^ k[2];           \
        t[3] = T[0][s[3] >> 24] ^ T[1][(s[(i1 + 3) & 3] >> 16) & 0xff]                             \
            ^ T[2][(s[(i2 + 3) & 3] >> 8) & 0xff] ^ T[3][s[(i3 + 3) & 3] & 0xff] ^ k[3];           \
    } while (false)

// The closing round for one state: plain S-box look-ups, the same source columns as KVX_AES_ROUND,
// and the result stored straight to `out`. It declares its own `c`, so no argument may refer to a
// variable of that name.
#define KVX_AES_FINAL(S, s, out, k, i1, i2, i3)                                                    \
    do {                                                                                           \
        for (int c = 0; c < 4; ++c)                                                                \
            storeWord(out + 4 * c,                                                                 \
                      word(S[s[c] >> 24], S[(s[(c + i1) & 3] >> 16) & 0xff],                       \
                           S[(s[(c + i2) & 3] >> 8) & 0xff], S[s[(c + i3) & 3] & 0xff])            \
                          ^ k[c]);                                                                 \
    } while (false)

// Two independent blocks at a time: a round of one block is a chain of dependent look-ups, and a
// second chain in flight fills the wait for the first one's loads.
template<bool Decrypt>
void cryptPairs16(const quint32 (*rk)[8], int rounds, const unsigned char *in, unsigned char *out,
                  quint64 pairs)
{
    const quint32(*const T)[256] = Decrypt ? decryptTables.v : encryptTables.v;
    const quint8 *S = Decrypt ? invSBox.v : sBox.v;
    // Only rows 1 and 3 differ between the directions. Row 2 moves by two columns of four, which
    // is the same column whether counted forwards or backwards, so the rounds below pass a plain
    // 2.
    constexpr int i1 = Decrypt ? 3 : 1;
    constexpr int i3 = Decrypt ? 1 : 3;
    for (quint64 p = 0; p < pairs; ++p, in += 32, out += 32) {
        // Both blocks are loaded in full before either is stored, so a buffer can be worked on in
        // place. The rounds write to `ta` and `tb` because every output word needs words of the
        // old state.
        quint32 a[4], b[4], ta[4], tb[4];
        for (int c = 0; c < 4; ++c) {
            a[c] = loadWord(in + 4 * c) ^ rk[0][c];
            b[c] = loadWord(in + 16 + 4 * c) ^ rk[0][c];
        }
        for (int r = 1; r < rounds; ++r) {
            KVX_AES_ROUND(T, a, ta, rk[r], i1, 2, i3);
            KVX_AES_ROUND(T, b, tb, rk[r], i1, 2, i3);
            for (int c = 0; c < 4; ++c) {
                a[c] = ta[c];
                b[c] = tb[c];
            }
        }
        KVX_AES_FINAL(S, a, out, rk[rounds], i1, 2, i3);
        KVX_AES_FINAL(S, b, (out + 16), rk[rounds], i1, 2, i3);
    }
}

// The Ecb loops of the 16-byte path, apart so that the state and the table bases stay in
// registers for the whole buffer.
void encryptBlocks16(const quint32 (*rk)[8], int rounds, const unsigned char *in,
                     unsigned char *out, quint64 length)
{
    // The callers have checked with canRun that the length is a multiple of 16, so what is left
    // after the pairs is nothing or one block. For 48 bytes there is one pair, 48 % 32 is 16, and
    // the last block is taken at offset 32.
    const quint64 pairs = length / 32;
    cryptPairs16<false>(rk, rounds, in, out, pairs);
    if (length % 32)
        encrypt16(rk, rounds, in + 32 * pairs, out + 32 * pairs);
}

void decryptBlocks16(const quint32 (*rk)[8], int rounds, const unsigned char *in,
                     unsigned char *out, quint64 length)
{
    const quint64 pairs = length / 32;
    cryptPairs16<true>(rk, rounds, in, out, pairs);
    if (length % 32)
        decrypt16(rk, rounds, in + 32 * pairs, out + 32 * pairs);
}

} // namespace

// With `keyReady` false and the sizes at 0 the object does nothing until setKey has accepted a
// key.
AES::AES()
    : keyReady(false)
    , encRoundKeys {}
    , decRoundKeys {}
    , keyBytes(0)
    , blockBytes(0)
    , roundCount(0)
    , chain {}
    , keyWords {}
    , blockWords {}
{
}

AES::~AES() = default;

// Takes `keyLength` bytes of key and, unless `chainBlock` is null, `blockLength` bytes of starting
// chain; a null one starts the chain at zeros. A null key or an unsupported size returns before
// anything is changed, so an earlier key and chain stay in force. The caller is not told.
void AES::setKey(const unsigned char *key, const unsigned char *chainBlock, qint32 keyLength,
                 qint32 blockLength)
{
    if (!key || !supportedSize(keyLength) || !supportedSize(blockLength))
        return;
    blockBytes = blockLength;
    keyBytes = keyLength;
    if (chainBlock)
        std::memcpy(chain, chainBlock, size_t(blockBytes));
    else
        std::memset(chain, 0, sizeof chain);

    const int nk = keyBytes / 4;
    const int nb = blockBytes / 4;
    // The larger of key and block decides the number of rounds: 16 and 16 bytes give 4 + 6 = 10,
    // and a 32-byte key or block gives 8 + 6 = 14.
    roundCount = qMax(nk, nb) + 6;
    const int nr = roundCount;
    for (int r = 0; r <= nr; ++r) {
        for (int c = 0; c < nb; ++c) {
            encRoundKeys[r][c] = 0;
            decRoundKeys[r][c] = 0;
        }
    }

    // keyWords holds the last Nk words of the expansion; each step of Nk words overwrites it in
    // place, since w[i] only needs w[i - Nk] (the slot it replaces) and w[i - 1].
    const int total = nb * (nr + 1);
    for (int j = 0; j < nk; ++j)
        keyWords[j] = loadWord(key + 4 * j);
    int t = 0;
    // Step 0 hands out the key itself; each later step derives the next `nk` words. With a 16-byte
    // key and block, `total` is 4 * 11 = 44 words, so steps 0 to 10 run and use round constants 0
    // to 9.
    for (int step = 0; t < total; ++step) {
        if (step > 0) {
            for (int j = 0; j < nk; ++j) {
                // For j = 0 this is the last word of the step before, not yet overwritten; for the
                // others it is the word just made in this step. The loop must therefore run
                // upwards.
                quint32 temp = keyWords[j == 0 ? nk - 1 : j - 1];
                // Turning right by 24 bits is turning left by one byte: 0x01020304 becomes
                // 0x02030401. The round constant goes into the top byte only.
                if (j == 0)
                    temp = subWord(rotateRight32(temp, 24))
                        ^ (quint32(roundConstants.v[step - 1]) << 24);
                else if (nk == 8 && j == 4)
                    temp = subWord(temp);
                keyWords[j] ^= temp;
            }
        }
        // Key and block sizes may differ, so words are placed by their running number `t`, not by
        // step. With a 24-byte key and 16-byte blocks, word 6 goes to row 1, column 2. There
        // `total` is 52, and the ninth step stops after 4 of its 6 words.
        for (int j = 0; j < nk && t < total; ++j, ++t) {
            encRoundKeys[t / nb][t % nb] = keyWords[j];
            // The decryption schedule holds the same rows in reverse, so that both directions walk
            // their round keys from row 0 upwards.
            decRoundKeys[nr - t / nb][t % nb] = keyWords[j];
        }
    }
    // The decryption tables undo the column mix before the round key is added, so the key must
    // have had the same change. Rows 0 and `nr` are left out because they are added where no
    // column mix takes place.
    for (int r = 1; r < nr; ++r)
        for (int c = 0; c < nb; ++c)
            decRoundKeys[r][c] = invMixColumn(decRoundKeys[r][c]);
    keyReady = true;
}

// Enciphers one block of the size given to setKey, without touching the chain. `in` and `out` may
// be the same block, which Cbc and Cfb make use of; without a key `out` is left as it was.
void AES::cipherBlock(const unsigned char *in, unsigned char *out)
{
    if (!keyReady)
        return;
    if (blockBytes == 16)
        encrypt16(encRoundKeys, roundCount, in, out);
    else
        encryptBlockWide(in, out);
}

// Deciphers one block with the decryption schedule, choosing its path as cipherBlock does. Cbc
// decryption is what uses it; Cfb needs only cipherBlock.
void AES::invCipherBlock(const unsigned char *in, unsigned char *out)
{
    if (!keyReady)
        return;
    if (blockBytes == 16)
        decrypt16(decRoundKeys, roundCount, in, out);
    else
        decryptBlockWide(in, out);
}

// The general path for 24- and 32-byte blocks: the same combined tables, with the source column of
// each row taken from the ShiftRows offsets of the block size.
void AES::encryptBlockWide(const unsigned char *in, unsigned char *out)
{
    const int nb = blockBytes / 4;
    // The row of offsets follows from the block size: 6 words give row 1 and 8 words give row 2.
    const int *offsets = shiftOffsets[nb / 2 - 2];
    const quint32(*const te)[256] = encryptTables.v;
    // The two states are members, not locals, so one object can work on only one wide block at a
    // time.
    quint32 *s = blockWords[0];
    quint32 *t = blockWords[1];
    for (int c = 0; c < nb; ++c)
        s[c] = loadWord(in + 4 * c) ^ encRoundKeys[0][c];
    for (int r = 1; r < roundCount; ++r) {
        for (int c = 0; c < nb; ++c) {
            t[c] = te[0][s[c] >> 24] ^ te[1][(s[(c + offsets[0]) % nb] >> 16) & 0xff]
                ^ te[2][(s[(c + offsets[1]) % nb] >> 8) & 0xff]
                ^ te[3][s[(c + offsets[2]) % nb] & 0xff] ^ encRoundKeys[r][c];
        }
        // Copied back only once all columns are done, since each column reads up to four words of
        // the old state.
        std::memcpy(s, t, sizeof(quint32) * size_t(nb));
    }
    const quint8 *sb = sBox.v;
    for (int c = 0; c < nb; ++c) {
        storeWord(out + 4 * c,
                  word(sb[s[c] >> 24], sb[(s[(c + offsets[0]) % nb] >> 16) & 0xff],
                       sb[(s[(c + offsets[1]) % nb] >> 8) & 0xff],
                       sb[s[(c + offsets[2]) % nb] & 0xff])
                      ^ encRoundKeys[roundCount][c]);
    }
}

void AES::decryptBlockWide(const unsigned char *in, unsigned char *out)
{
    const int nb = blockBytes / 4;
    const int *offsets = shiftOffsets[nb / 2 - 2];
    // Going back by an offset is written as going forward by the rest of the block, which keeps
    // the index from turning negative: with 6 columns and an offset of 1, column 0 reads column 5.
    const int back1 = nb - offsets[0];
    const int back2 = nb - offsets[1];
    const int back3 = nb - offsets[2];
    const quint32(*const td)[256] = decryptTables.v;
    quint32 *s = blockWords[0];
    quint32 *t = blockWords[1];
    for (int c = 0; c < nb; ++c)
        s[c] = loadWord(in + 4 * c) ^ decRoundKeys[0][c];
    for (int r = 1; r < roundCount; ++r) {
        for (int c = 0; c < nb; ++c) {
            t[c] = td[0][s[c] >> 24] ^ td[1][(s[(c + back1) % nb] >> 16) & 0xff]
                ^ td[2][(s[(c + back2) % nb] >> 8) & 0xff] ^ td[3][s[(c + back3) % nb] & 0xff]
                ^ decRoundKeys[r][c];
        }
        std::memcpy(s, t, sizeof(quint32) * size_t(nb));
    }
    const quint8 *sb = invSBox.v;
    for (int c = 0; c < nb; ++c) {
        storeWord(out + 4 * c,
                  word(sb[s[c] >> 24], sb[(s[(c + back1) % nb] >> 16) & 0xff],
                       sb[(s[(c + back2) % nb] >> 8) & 0xff], sb[s[(c + back3) % nb] & 0xff])
                      ^ decRoundKeys[roundCount][c]);
    }
}

bool AES::canRun(quint64 length) const
{
    // `keyReady` comes first because `blockBytes` is 0 until a key is set, and the remainder would
    // then divide by zero. Nothing is padded: a length that is not whole blocks refuses the entire
    // call, so 48 bytes pass for 16- and 24-byte blocks but not for 32-byte ones.
    return keyReady && length != 0 && length % quint64(blockBytes) == 0;
}

// Any mode other than Cbc and Cfb is handled as Ecb, which neither reads nor changes the chain. In
// the other two the chain ends as the last block written, so a message split at block boundaries
// over several calls comes out as if given in one.
void AES::encryptBuffer(const unsigned char *in, unsigned char *out, quint64 length, qint32 mode)
{
    if (!canRun(length))
        return;
    const quint64 step = quint64(blockBytes);
    if (mode == Cbc) {
        for (quint64 offset = 0; offset < length; offset += step) {
            // The chain serves as the working block: it takes in the plain text, is enciphered in
            // place, and is then both the output and the next block's chain.
            xorBytes(chain, in + offset, blockBytes);
            cipherBlock(chain, chain);
            std::memcpy(out + offset, chain, size_t(blockBytes));
        }
    } else if (mode == Cfb) {
        for (quint64 offset = 0; offset < length; offset += step) {
            // Here the old chain is enciphered first and the plain text added afterwards; the sum
            // is the output and the next chain.
            cipherBlock(chain, chain);
            xorBytes(chain, in + offset, blockBytes);
            std::memcpy(out + offset, chain, size_t(blockBytes));
        }
    } else if (blockBytes == 16) {
        encryptBlocks16(encRoundKeys, roundCount, in, out, length);
    } else {
        for (quint64 offset = 0; offset < length; offset += step)
            encryptBlockWide(in + offset, out + offset);
    }
}

void AES::decryptBuffer(const unsigned char *in, unsigned char *out, quint64 length, qint32 mode)
{
    if (!canRun(length))
        return;
    const quint64 step = quint64(blockBytes);
    // Room for the largest block. The result is held here so that the chain can take the cipher
    // text before `out` is written.
    unsigned char block[32];
    if (mode == Cbc) {
        for (quint64 offset = 0; offset < length; offset += step) {
            invCipherBlock(in + offset, block);
            xorBytes(block, chain, blockBytes);
            // Must come before the store to `out`: when a buffer is deciphered in place, that
            // store overwrites the cipher text the next block needs as its chain.
            std::memcpy(chain, in + offset, size_t(blockBytes));
            std::memcpy(out + offset, block, size_t(blockBytes));
        }
    } else if (mode == Cfb) {
        // Cipher feedback runs the forward cipher in both directions.
        for (quint64 offset = 0; offset < length; offset += step) {
            cipherBlock(chain, block);
            xorBytes(block, in + offset, blockBytes);
            std::memcpy(chain, in + offset, size_t(blockBytes));
            std::memcpy(out + offset, block, size_t(blockBytes));
        }
    } else if (blockBytes == 16) {
        decryptBlocks16(decRoundKeys, roundCount, in, out, length);
    } else {
        for (quint64 offset = 0; offset < length; offset += step)
            decryptBlockWide(in + offset, out + offset);
    }
}

// Deciphers whole blocks in Ecb, leaving the chain alone. AESInstructions is tried first, for
// 16-byte blocks only; when it returns false, the table route does the entire buffer.
void AES::decryptBlocks(const unsigned char *in, unsigned char *out, quint64 length)
{
    if (!canRun(length))
        return;
    if (blockBytes == 16 && AESInstructions::decrypt(decRoundKeys, roundCount, in, out, length))
        return;
    decryptBuffer(in, out, length, Ecb);
}
