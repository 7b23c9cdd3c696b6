#ifndef SELECTIONINDEXES_H
#define SELECTIONINDEXES_H

// The indexes one version selection works over: dense ids for its bundles, the record's entries
// by name and by (name, version), the conflict lists and the selection being built. Only
// VersionSelector.cpp includes this; nothing here knows the selector.

#include "AddressIndex.h"
#include "Bundle.h"
#include "FlatTable.h"
#include "FoldedName.h"
#include "PlaceSet.h"
#include "RecordFile.h"
#include "VersionPattern.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <vector>

namespace VersionSelection {

// Dense ids for the bundles one selection works on, in order of first insertion. Bundles that
// were never inserted (users that are not resolved, for instance) have no id.
class BundleIndex : public Containers::AddressIndex<Bundle>
{
public:
    using AddressIndex::AddressIndex;

    Bundle *bundle(int id) const { return at(id); }
};

// The resolved list read once: each bundle's id by its position in the list, and by id its name,
// version, state and position; the bundles of each name (a group) chained through their
// positions in the list, so that the name groups cost no list of their own.
struct ResolvedNames
{
    explicit ResolvedNames(const QList<Bundle *> &resolved);

    BundleIndex index;
    std::vector<int> idAt;
    std::vector<QString> names;
    std::vector<QString> versions;
    std::vector<qint32> states;
    std::vector<qint32> positions;
    std::vector<int> groupFirstId; // by group: its first bundle's id
    std::vector<int> groupHead; // by group: its first bundle's position
    std::vector<int> groupSize;
    std::vector<int> nextInGroup; // by position: the next of its group, or -1
    bool anyConflict = false; // some group has two bundles or more
};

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

// The conflict lists as ids: list l holds places [begin[l], begin[l + 1]) of `members`, in list
// order. A bundle stands once in its name's list for each time it is listed among the resolved
// bundles.
struct ConflictLists
{
    explicit ConflictLists(int ids)
        : listOf(size_t(ids), -1)
        , firstPlace(size_t(ids), -1)
    {
        begin.push_back(0);
    }

    void startList() { begin.push_back(begin.back()); }

    void add(int id)
    {
        const int place = int(members.size());
        members.push_back(id);
        nextPlace.push_back(-1);
        ++begin.back();
        listOf[size_t(id)] = int(begin.size()) - 2;
        // Places of one bundle are chained in ascending order.
        if (firstPlace[size_t(id)] < 0) {
            firstPlace[size_t(id)] = place;
        } else {
            int last = firstPlace[size_t(id)];
            while (nextPlace[size_t(last)] >= 0)
                last = nextPlace[size_t(last)];
            nextPlace[size_t(last)] = place;
        }
    }

    // The list of each id's own name, -1 when its name has none.
    std::vector<int> listOf;
    std::vector<int> firstPlace;
    std::vector<int> nextPlace;
    std::vector<int> begin;
    std::vector<int> members;
};

// A working copy of the selection that answers membership, "first other bundle of this name in
// the selection" and "remove the first occurrence" without scanning. Removed entries are only
// marked, so removal costs nothing per remaining entry; the list is rebuilt once at the end.
class WorkingSelection
{
public:
    WorkingSelection(const ConflictLists &lists, int ids)
        : lists(lists)
        , counts(size_t(ids), 0)
        , firstOccurrence(size_t(ids), -1)
        , lastOccurrence(size_t(ids), -1)
        , present(int(lists.members.size()))
    {
    }

    bool contains(int id) const { return counts[size_t(id)] > 0; }

    // The first bundle of the member's conflict list, in list order, that is in the selection and
    // is not the member itself; -1 when there is none or its name has no conflict list.
    int firstOther(int member) const
    {
        const int list = lists.listOf[size_t(member)];
        if (list < 0)
            return -1;
        const int end = lists.begin[size_t(list) + 1];
        for (int place = present.next(lists.begin[size_t(list)], end); place < end;
             place = present.next(place + 1, end)) {
            const int other = lists.members[size_t(place)];
            if (other != member)
                return other;
        }
        return -1;
    }

    void append(int id)
    {
        const int occurrence = int(order.size());
        order.push_back(id);
        nextOccurrence.push_back(-1);
        if (counts[size_t(id)]++ == 0) {
            firstOccurrence[size_t(id)] = occurrence;
            markPresent(id, true);
        } else {
            nextOccurrence[size_t(lastOccurrence[size_t(id)])] = occurrence;
        }
        lastOccurrence[size_t(id)] = occurrence;
    }

    void removeFirst(int id)
    {
        if (counts[size_t(id)] == 0)
            return;
        const int occurrence = firstOccurrence[size_t(id)];
        order[size_t(occurrence)] = -1;
        firstOccurrence[size_t(id)] = nextOccurrence[size_t(occurrence)];
        if (--counts[size_t(id)] == 0)
            markPresent(id, false);
    }

    QList<Bundle *> toList(const BundleIndex &index) const
    {
        QList<Bundle *> result;
        result.reserve(int(order.size()));
        for (int id : order) {
            if (id >= 0)
                result.append(index.bundle(id));
        }
        return result;
    }

    // Ids of the selection in order.
    template<typename Visit> void forEach(Visit visit) const
    {
        for (int id : order) {
            if (id >= 0)
                visit(id);
        }
    }

private:
    void markPresent(int id, bool isPresent)
    {
        for (int place = lists.firstPlace[size_t(id)]; place >= 0;
             place = lists.nextPlace[size_t(place)]) {
            if (isPresent)
                present.insert(place);
            else
                present.erase(place);
        }
    }

    const ConflictLists &lists;
    std::vector<int> order; // -1 for a removed entry
    std::vector<int> nextOccurrence;
    std::vector<int> counts;
    std::vector<int> firstOccurrence;
    std::vector<int> lastOccurrence;
    // Places of the conflict lists whose bundle is in the selection.
    Containers::PlaceSet present;
};

} // namespace VersionSelection

#endif // SELECTIONINDEXES_H
