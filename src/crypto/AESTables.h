#ifndef AESTABLES_H
#define AESTABLES_H

#include <QtGlobal>

// The constant tables of Rijndael, computed by the compiler from the field arithmetic rather than
// typed in, so that no single mistyped entry can hide in them. Read-only data shared by every AES
// object.
namespace AESTables {

struct ByteTable
{
    quint8 v[256];
};
struct WordTable
{
    quint32 v[4][256];
};
struct RoundConstants
{
    quint8 v[30];
};

constexpr quint8 xtime(quint8 x)
{
    return quint8((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

constexpr quint8 multiply(quint8 a, quint8 b)
{
    quint8 product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (b & 1)
            product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

// x^254 is the multiplicative inverse in GF(2^8), with 0 mapped to 0 as the S-box wants.
constexpr quint8 inverse(quint8 x)
{
    quint8 result = 1;
    quint8 base = x;
    for (int exponent = 254; exponent > 0; exponent >>= 1) {
        if (exponent & 1)
            result = multiply(result, base);
        base = multiply(base, base);
    }
    return x == 0 ? 0 : result;
}

constexpr quint8 rotateLeft8(quint8 x, int n)
{
    return quint8((x << n) | (x >> (8 - n)));
}

constexpr ByteTable makeSBox()
{
    ByteTable table {};
    for (int x = 0; x < 256; ++x) {
        const quint8 b = inverse(quint8(x));
        table.v[x] = quint8(b ^ rotateLeft8(b, 1) ^ rotateLeft8(b, 2) ^ rotateLeft8(b, 3)
                            ^ rotateLeft8(b, 4) ^ 0x63);
    }
    return table;
}

inline constexpr ByteTable sBox = makeSBox();

constexpr ByteTable makeInvSBox()
{
    ByteTable table {};
    for (int x = 0; x < 256; ++x)
        table.v[sBox.v[x]] = quint8(x);
    return table;
}

inline constexpr ByteTable invSBox = makeInvSBox();

constexpr quint32 word(quint8 b0, quint8 b1, quint8 b2, quint8 b3)
{
    return (quint32(b0) << 24) | (quint32(b1) << 16) | (quint32(b2) << 8) | quint32(b3);
}

constexpr quint32 rotateRight32(quint32 x, int n)
{
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// Table t is table 0 rotated right by 8 t bits, so that each serves one row of the state.
constexpr WordTable makeRotations(const quint32 (&first)[256])
{
    WordTable table {};
    for (int t = 0; t < 4; ++t)
        for (int x = 0; x < 256; ++x)
            table.v[t][x] = rotateRight32(first[x], 8 * t);
    return table;
}

// SubBytes and MixColumns in one look-up: column (2s, s, s, 3s).
constexpr WordTable makeEncryptTables()
{
    quint32 first[256] {};
    for (int x = 0; x < 256; ++x) {
        const quint8 s = sBox.v[x];
        first[x] = word(multiply(s, 2), s, s, multiply(s, 3));
    }
    return makeRotations(first);
}

// InvMixColumns of one byte: column (14b, 9b, 13b, 11b); with invSubstitute the byte first goes
// through the inverse S-box, giving the decryption round tables.
constexpr WordTable makeInvMixTables(bool invSubstitute)
{
    quint32 first[256] {};
    for (int x = 0; x < 256; ++x) {
        const quint8 b = invSubstitute ? invSBox.v[x] : quint8(x);
        first[x] = word(multiply(b, 14), multiply(b, 9), multiply(b, 13), multiply(b, 11));
    }
    return makeRotations(first);
}

inline constexpr WordTable encryptTables = makeEncryptTables();
inline constexpr WordTable decryptTables = makeInvMixTables(true);
inline constexpr WordTable invMixTables = makeInvMixTables(false);

constexpr RoundConstants makeRoundConstants()
{
    RoundConstants table {};
    quint8 value = 1;
    for (int i = 0; i < 30; ++i) {
        table.v[i] = value;
        value = xtime(value);
    }
    return table;
}

inline constexpr RoundConstants roundConstants = makeRoundConstants();

// ShiftRows offsets of rows 1, 2 and 3 for blocks of 4, 6 and 8 words (index Nb / 2 - 2).
inline constexpr int shiftOffsets[3][3] = { { 1, 2, 3 }, { 1, 2, 3 }, { 1, 3, 4 } };

} // namespace AESTables

#endif // AESTABLES_H
