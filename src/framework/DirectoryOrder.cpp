#include "DirectoryOrder.h"

#include "VersionPattern.h"

#include <algorithm>
#include <vector>

namespace {

struct SortItem
{
    QString lower;
    QFileInfo entry;
};

} // namespace

void sortDirectoryEntries(QFileInfoList &entries)
{
    if (entries.size() < 2)
        return;
    std::vector<SortItem> items;
    items.reserve(size_t(entries.size()));
    for (const QFileInfo &entry : qAsConst(entries))
        items.push_back({ lowerCase(entry.fileName()), entry });
    // The same algorithm over the same comparisons as Qt 5.15's own sort, so that even the order
    // of names equal in lower case, which the comparison leaves open, comes out the same.
    std::sort(items.begin(), items.end(),
              [](const SortItem &a, const SortItem &b) { return a.lower.compare(b.lower) < 0; });
    for (int i = 0; i < entries.size(); ++i)
        entries[i] = std::move(items[size_t(i)].entry);
}
