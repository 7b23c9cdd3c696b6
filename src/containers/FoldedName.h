#ifndef FOLDEDNAME_H
#define FOLDEDNAME_H

#include "CaseFolding.h"
#include "VersionPattern.h"

#include <QString>
#include <QtGlobal>

// Hashes of texts for the open-addressing tables, and the key under which names are compared
// without regard to case.
namespace Containers {

// The one mixer every table's hash goes through, so that neighbouring texts spread over the
// whole table whatever the table's size.
inline quint64 mixBits(quint64 value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

// The hash of a text, or with fold of its ASCII lower-case form, four units at a time.
inline quint64 hashUnits(const ushort *units, int size, bool fold)
{
    const auto word = [units, fold](int at, int count) {
        const quint64 raw = CaseFolding::loadUnits(units + at, count);
        return fold ? CaseFolding::foldAsciiWord(raw) : raw;
    };
    quint64 value = quint64(size) * 0x9e3779b97f4a7c15ULL;
    int i = 0;
    for (; i + 4 <= size; i += 4)
        value = ((value ^ word(i, 4)) * 0x9e3779b97f4a7c15ULL) ^ (value >> 29);
    value = (value ^ word(i, size - i)) * 0x9e3779b97f4a7c15ULL;
    return mixBits(value);
}

inline bool isAscii(const QString &text)
{
    const ushort *units = reinterpret_cast<const ushort *>(text.constData());
    const int size = text.size();
    quint64 seen = 0;
    int i = 0;
    for (; i + 4 <= size; i += 4)
        seen |= CaseFolding::loadUnits(units + i, 4);
    seen |= CaseFolding::loadUnits(units + i, size - i);
    return (seen & CaseFolding::nonAsciiBits) == 0;
}

// A text as its lower-case form (lowerCase) for hashing and comparing without building that
// form: ASCII text is kept as it is and its letters are folded on the fly, since lower-casing
// ASCII changes nothing but A to Z; any other text is lower-cased once.
struct FoldedName
{
    explicit FoldedName(const QString &source)
        : fold(isAscii(source))
        , text(fold ? source : lowerCase(source))
    {
    }

    const ushort *units() const { return reinterpret_cast<const ushort *>(text.constData()); }

    quint64 word(int at, int count) const
    {
        const quint64 raw = CaseFolding::loadUnits(units() + at, count);
        return fold ? CaseFolding::foldAsciiWord(raw) : raw;
    }

    quint64 hash() const { return hashUnits(units(), text.size(), fold); }

    bool fold;
    QString text;
};

// The hash of a text compared exactly, case included.
inline quint64 exactHash(const QString &text)
{
    return hashUnits(reinterpret_cast<const ushort *>(text.constData()), text.size(), false);
}

} // namespace Containers

#endif // FOLDEDNAME_H
