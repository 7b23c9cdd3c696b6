#include "AESInstructions.h"

#include <QtEndian>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KVX_AES_INSTRUCTIONS 1
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

namespace AESInstructions {

#ifdef KVX_AES_INSTRUCTIONS

namespace {

// Asked once: the answer cannot change while the process runs.
bool hasAesInstructions()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") != 0;
    }();
    return has;
}

// Ecb decryption of whole 16-byte blocks by the AES instructions, with the decryption schedule
// the tables use: the instructions' rounds are the tables' rounds (the equivalent inverse
// cipher), only the round keys are wanted as bytes in memory order. Four blocks are in flight
// at a time, as each round of one block waits for the round before; in and out may be the same
// buffer, as every block is loaded before it is stored.
__attribute__((target("aes,sse2"))) void decryptByInstructions(const quint32 (*rk)[8], int rounds,
                                                               const unsigned char *in,
                                                               unsigned char *out, quint64 length)
{
    __m128i keys[15];
    for (int r = 0; r <= rounds; ++r) {
        unsigned char bytes[16];
        for (int c = 0; c < 4; ++c)
            qToBigEndian<quint32>(rk[r][c], bytes + 4 * c);
        keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    }
    const auto load = [in](quint64 offset) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + offset));
    };
    const auto store = [out](quint64 offset, __m128i block) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + offset), block);
    };
    quint64 offset = 0;
    for (; length - offset >= 64; offset += 64) {
        __m128i a = _mm_xor_si128(load(offset), keys[0]);
        __m128i b = _mm_xor_si128(load(offset + 16), keys[0]);
        __m128i c = _mm_xor_si128(load(offset + 32), keys[0]);
        __m128i d = _mm_xor_si128(load(offset + 48), keys[0]);
        for (int r = 1; r < rounds; ++r) {
            a = _mm_aesdec_si128(a, keys[r]);
            b = _mm_aesdec_si128(b, keys[r]);
            c = _mm_aesdec_si128(c, keys[r]);
            d = _mm_aesdec_si128(d, keys[r]);
        }
        store(offset, _mm_aesdeclast_si128(a, keys[rounds]));
        store(offset + 16, _mm_aesdeclast_si128(b, keys[rounds]));
        store(offset + 32, _mm_aesdeclast_si128(c, keys[rounds]));
        store(offset + 48, _mm_aesdeclast_si128(d, keys[rounds]));
    }
    for (; offset < length; offset += 16) {
        __m128i a = _mm_xor_si128(load(offset), keys[0]);
        for (int r = 1; r < rounds; ++r)
            a = _mm_aesdec_si128(a, keys[r]);
        store(offset, _mm_aesdeclast_si128(a, keys[rounds]));
    }
}

} // namespace

bool decrypt(const quint32 (*roundKeys)[8], int rounds, const unsigned char *in, unsigned char *out,
             quint64 length)
{
    if (!hasAesInstructions())
        return false;
    decryptByInstructions(roundKeys, rounds, in, out, length);
    return true;
}

#else

bool decrypt(const quint32 (*)[8], int, const unsigned char *, unsigned char *, quint64)
{
    return false;
}

#endif

} // namespace AESInstructions
