#ifndef SELECTIONINDEXES_H
#define SELECTIONINDEXES_H

// The indexes one version selection works over: dense ids for its bundles, the conflict lists
// and the selection being built (RecordIndex.h has the record's). Only VersionSelector.cpp
// includes this; nothing here knows the selector.

#include "AddressIndex.h"
#include "Bundle.h"
#include "FlatTable.h"
#include "PlaceSet.h"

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
