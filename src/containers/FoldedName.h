#ifndef FOLDEDNAME_H
#define FOLDEDNAME_H

#include "CaseFolding.h"
#include "Hashing.h"

#include <QString>
#include <QtGlobal>

#include <cstring>

// Hashes of texts for the open-addressing tables, and the key under which names are compared
// without regard to case.
namespace Containers {

// The hash of a text of `size` units from its words, as word(at, count) gives the `count` (up to
// four) units from `at` packed in one. Every text hash goes through this one loop, whoever
// supplies the words, so that hashes made in different ways agree. Always inlined: only inlined
// does each word's load (and a caller's store) become a fixed-size move instead of a call.
template<typename Word> Q_ALWAYS_INLINE quint64 hashWords(int size, Word word)
{
    quint64 value = quint64(size) * goldenRatio;
    int i = 0;
    for (; i + 4 <= size; i += 4)
        value = ((value ^ word(i, 4)) * goldenRatio) ^ (value >> 29);
    value = (value ^ word(i, size - i)) * goldenRatio;
    return mixBits(value);
}

// The hash of a text, or with fold of its ASCII lower-case form, four units at a time.
inline quint64 hashUnits(const ushort *units, int size, bool fold)
{
    return hashWords(size, [units, fold](int at, int count) {
        const quint64 raw = CaseFolding::loadUnits(units + at, count);
        return fold ? CaseFolding::foldAsciiWord(raw) : raw;
    });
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

// Writes the lower-case form of the text into `folded` (anything with resize(int) and data() over
// ushort, such as a QVarLengthArray kept across calls) and returns the hash FoldedName gives the
// text. For indexes that keep the folded units of many names in a buffer of their own and compare
// them unit by unit: an ASCII name is folded and hashed in one pass without building a string,
// any other goes through lowerCase once.
template<typename Units> quint64 foldInto(const QString &text, Units &folded)
{
    const ushort *units = reinterpret_cast<const ushort *>(text.constData());
    const int size = text.size();
    folded.resize(size);
    ushort *out = folded.data();
    quint64 seen = 0;
    const quint64 hash = hashWords(size, [units, out, &seen](int at, int count) {
        const quint64 raw = CaseFolding::loadUnits(units + at, count);
        seen |= raw;
        const quint64 word = CaseFolding::foldAsciiWord(raw);
        if (count > 0)
            std::memcpy(out + at, &word, size_t(count) * sizeof(ushort));
        return word;
    });
    if ((seen & CaseFolding::nonAsciiBits) == 0)
        return hash;
    const QString lower = lowerCase(text);
    folded.resize(lower.size());
    std::memcpy(folded.data(), lower.constData(), size_t(lower.size()) * sizeof(ushort));
    return hashUnits(folded.data(), lower.size(), false);
}

// The hash of a text compared exactly, case included.
inline quint64 exactHash(const QString &text)
{
    return hashUnits(reinterpret_cast<const ushort *>(text.constData()), text.size(), false);
}

} // namespace Containers

#endif // FOLDEDNAME_H
