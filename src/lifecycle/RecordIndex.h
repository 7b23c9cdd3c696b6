#ifndef RECORDINDEX_H
#define RECORDINDEX_H

// The selection record's entries indexed for the one question a selection asks of them: whether
// a bundle of a name and version is chosen from the record, a candidate, or neither. It depends on
// the record alone, so it can be built before the bundles are known.

#include "FlatTable.h"
#include "FoldedName.h"
#include "RecordFile.h"
#include "VersionPattern.h"

#include <QList>
#include <QString>

#include <vector>

namespace VersionSelection {

// A (name, version) pair, both folded: the key of the record index's pairs.
struct FoldedPair
{
    const Containers::FoldedName &name;
    const Containers::FoldedName &version;
};

// A pair as the record index stores it.
struct StoredPair
{
    Containers::FoldedUnits name;
    Containers::FoldedUnits version;
};

struct FoldedPairTraits
{
    static quint64 hash(const FoldedPair &key)
    {
        return Containers::combineHashes(key.name.hash(), key.version.hash());
    }
    static bool isEqual(const StoredPair &stored, const FoldedPair &key)
    {
        return Containers::FoldedNameTraits::isEqual(stored.name, key.name)
            && Containers::FoldedNameTraits::isEqual(stored.version, key.version);
    }
};

// What the entry by entry scan of the record decides for a bundle depends only on the position
// of the first entry with its name and version and on the lowest major number among the entries
// of the name before it; both are worked out once per distinct lower-cased (name, version) pair,
// and the lowest major number of all entries once per lower-cased name. The keys are kept in one
// array of units, so a look-up reads a table cell and one stretch of that array.
class RecordIndex
{
    // Start of a key in `units`: the name's length, the version's length, then the units of both.
    using KeyPlace = quint32;

    // These come first since their return types are deduced, which needs their bodies seen
    // before the members below use them.
    StoredPair storedAt(KeyPlace place) const
    {
        const ushort *stored = units.data() + place;
        const int nameSize = int(stored[0] | (quint32(stored[1]) << 16));
        const int versionSize = int(stored[2] | (quint32(stored[3]) << 16));
        return { { stored + 4, nameSize }, { stored + 4 + nameSize, versionSize } };
    }

    auto nameAt() const
    {
        return [this](int handle) { return storedAt(nameCells[size_t(handle)].key).name; };
    }

    auto pairAt() const
    {
        return [this](int handle) { return storedAt(pairCells[size_t(handle)].key); };
    }

public:
    // An index of no entries: every bundle is a candidate.
    RecordIndex()
        : names(0)
        , pairs(0)
    {
    }

    explicit RecordIndex(const QList<RecordEntry> &entries)
        : names(entries.size())
        , pairs(entries.size())
    {
        nameCells.reserve(size_t(entries.size()));
        pairCells.reserve(size_t(entries.size()));
        size_t unitCount = 0;
        for (const RecordEntry &entry : entries)
            unitCount += size_t(entry.name.size() + entry.version.size()) + 4;
        units.reserve(unitCount);
        Containers::FoldedName name;
        Containers::FoldedName version;
        for (const RecordEntry &entry : entries) {
            name.assign(entry.name);
            version.assign(entry.version);
            const FoldedPair key { name, version };
            const int newName = int(nameCells.size());
            const int slot = names.insert(name, newName, nameAt());
            const int newPair = int(pairCells.size());
            int pair = newPair;
            // A new name has no pair yet.
            if (slot == newName)
                pairs.insertNew(key, newPair);
            else
                pair = pairs.insert(key, newPair, pairAt());
            if (pair == newPair) {
                const KeyPlace place = store(name, version);
                // The first pair of a name holds the name's key too.
                if (slot == newName)
                    nameCells.push_back({ place, 0, false });
                const NameCell &cell = nameCells[size_t(slot)];
                pairCells.push_back({ place, cell.lowest, cell.seen });
            }
            NameCell &cell = nameCells[size_t(slot)];
            const qint32 major = majorNumber(entry.version);
            cell.lowest = cell.seen ? qMin(cell.lowest, major) : major;
            cell.seen = true;
        }
    }

    struct Verdict
    {
        bool chosen = false;
        bool candidate = false;
    };

    Verdict classify(const QString &name, const QString &version) const
    {
        Verdict verdict;
        // Without entries every bundle is a candidate; its texts need not be read at all.
        if (nameCells.empty()) {
            verdict.candidate = true;
            return verdict;
        }
        const Containers::FoldedName nameKey(name);
        const Containers::FoldedName versionKey(version);
        const int pair = pairs.find(FoldedPair { nameKey, versionKey }, pairAt());
        if (pair >= 0) {
            // Each entry of the name before the exact one makes the bundle a candidate when its
            // major number is not above the bundle's.
            const PairCell &cell = pairCells[size_t(pair)];
            verdict.chosen = true;
            verdict.candidate = cell.anyBefore && cell.lowestBefore <= majorNumber(version);
            return verdict;
        }
        const int slot = names.find(nameKey, nameAt());
        verdict.candidate = slot < 0 || nameCells[size_t(slot)].lowest <= majorNumber(version);
        return verdict;
    }

private:
    struct NameCell
    {
        KeyPlace key;
        qint32 lowest; // of every entry of the name so far
        bool seen;
    };

    struct PairCell
    {
        KeyPlace key;
        qint32 lowestBefore; // of the entries of the name before the first with this version
        bool anyBefore;
    };

    KeyPlace store(const Containers::FoldedName &name, const Containers::FoldedName &version)
    {
        const KeyPlace place = KeyPlace(units.size());
        const int nameSize = name.size();
        const int versionSize = version.size();
        units.push_back(ushort(nameSize));
        units.push_back(ushort(nameSize >> 16));
        units.push_back(ushort(versionSize));
        units.push_back(ushort(versionSize >> 16));
        units.insert(units.end(), name.units(), name.units() + nameSize);
        units.insert(units.end(), version.units(), version.units() + versionSize);
        return place;
    }

    Containers::FlatTable<Containers::FoldedNameTraits> names;
    Containers::FlatTable<FoldedPairTraits> pairs;
    std::vector<NameCell> nameCells;
    std::vector<PairCell> pairCells;
    std::vector<ushort> units;
};

} // namespace VersionSelection

#endif // RECORDINDEX_H
