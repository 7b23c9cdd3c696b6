#ifndef HASHING_H
#define HASHING_H

#include <QtGlobal>

// The hashing every open-addressing table of the start uses: one mixer, and the way keys made of
// several parts come to one hash through it.
namespace Containers {

// 2^64 divided by the golden ratio: multiplying by it spreads consecutive values far apart.
constexpr quint64 goldenRatio = 0x9e3779b97f4a7c15ULL;

// The one mixer every table's hash goes through, so that neighbouring keys spread over the whole
// table whatever the table's size.
inline quint64 mixBits(quint64 value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

// The hash of a key of two parts, the first already a hash.
inline quint64 combineHashes(quint64 first, quint64 second)
{
    return mixBits(first * goldenRatio + second);
}

} // namespace Containers

#endif // HASHING_H
