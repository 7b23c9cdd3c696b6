#ifndef FOLDEDNAME_H
#define FOLDEDNAME_H

#include "CaseFolding.h"
#include "Hashing.h"

#include <QString>
#include <QVarLengthArray>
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

// The hash of a text, four units at a time.
inline quint64 hashUnits(const ushort *units, int size)
{
    return hashWords(
        size, [units](int at, int count) { return CaseFolding::loadUnits(units + at, count); });
}

// Writes the lower-case form of the text into `folded` (anything with resize(int) and data() over
// ushort, such as a QVarLengthArray kept across calls) and returns its hash, that of the form
// compared exactly: an ASCII name is folded and hashed in one pass without building a string,
// any other goes through lowerCase once. FoldedName is made by it.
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
    return hashUnits(folded.data(), lower.size());
}

// The case-folded units of a name as an index stores them, for comparing with a FoldedName.
struct FoldedUnits
{
    const ushort *units;
    int size;
};

// The key under which names are compared without regard to case, the one every index and the
// tool use: the units of the name's lower-case form (lowerCase) and their hash. One key can be
// made again for name after name (assign), reusing its room; made empty, it holds no name until
// then.
class FoldedName
{
public:
    FoldedName() = default;
    explicit FoldedName(const QString &name) { assign(name); }

    void assign(const QString &name) { hashValue = foldInto(name, folded); }

    quint64 hash() const { return hashValue; }
    int size() const { return int(folded.size()); }
    const ushort *units() const { return folded.constData(); }
    FoldedUnits stored() const { return { folded.constData(), int(folded.size()) }; }
    // The lower-case form as a text.
    QString text() const
    {
        return QString(reinterpret_cast<const QChar *>(folded.constData()), folded.size());
    }

private:
    QVarLengthArray<ushort, 64> folded;
    quint64 hashValue = 0;
};

// How a FlatTable hashes and compares folded names, given once for the key type.
struct FoldedNameTraits
{
    static quint64 hash(const FoldedName &key) { return key.hash(); }
    static bool isEqual(FoldedUnits stored, const FoldedName &key)
    {
        return stored.size == key.size()
            && std::memcmp(stored.units, key.units(), size_t(stored.size) * sizeof(ushort)) == 0;
    }
};

// The hash of a text compared exactly, case included.
inline quint64 exactHash(const QString &text)
{
    return hashUnits(reinterpret_cast<const ushort *>(text.constData()), text.size());
}

// How a FlatTable hashes and compares texts taken exactly, case included.
struct ExactTextTraits
{
    static quint64 hash(const QString &key) { return exactHash(key); }
    static bool isEqual(const QString &stored, const QString &key) { return stored == key; }
};

} // namespace Containers

#endif // FOLDEDNAME_H
