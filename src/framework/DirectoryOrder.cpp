#include "DirectoryOrder.h"

#include "CaseFolding.h"

#include <algorithm>

namespace {

struct SortItem
{
    QString lower;
    int index; // in the unsorted listing
};

// The same algorithm over the same comparisons as Qt 5.15's own sort, so that even the order of
// names equal in lower case, which the comparison leaves open, comes out the same. std::sort's
// moves depend on the comparisons alone, so sorting indexes orders the entries as sorting the
// entries themselves would.
template<typename Entries, typename NameOf>
void sortByLowerCaseName(Entries &entries, NameOf nameOf)
{
    const int count = int(entries.size());
    if (count < 2)
        return;
    std::vector<SortItem> items;
    items.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        items.push_back({ lowerCase(nameOf(entries[i])), i });
    std::sort(items.begin(), items.end(),
              [](const SortItem &a, const SortItem &b) { return a.lower.compare(b.lower) < 0; });
    Entries sorted;
    sorted.reserve(count);
    for (const SortItem &item : items)
        sorted.push_back(std::move(entries[item.index]));
    entries = std::move(sorted);
}

} // namespace

void sortDirectoryEntries(QFileInfoList &entries)
{
    sortByLowerCaseName(entries, [](const QFileInfo &entry) { return entry.fileName(); });
}

void sortDirectoryEntries(std::vector<FolderEntry> &entries)
{
    sortByLowerCaseName(entries, [](const FolderEntry &entry) { return entry.name; });
}
