#include "DirectoryOrder.h"

#include "CaseFolding.h"

#include <algorithm>

namespace {

// One entry's place in the sort: its name in lower case, kept with the others in one text.
struct SortItem
{
    int offset;
    int length;
    int index; // in the unsorted listing
};

// Appends the name in lower case: ASCII lower-cases unit by unit, any other text as lowerCase
// has it.
void appendLowerCase(QString &keys, const QString &name)
{
    const int start = keys.size();
    keys.resize(start + name.size());
    QChar *out = keys.data() + start;
    for (const QChar c : name) {
        const ushort unit = c.unicode();
        if (unit >= 0x80) {
            keys.resize(start);
            keys.append(lowerCase(name));
            return;
        }
        *out++ = QChar(unit >= 'A' && unit <= 'Z' ? ushort(unit + ('a' - 'A')) : unit);
    }
}

// The same algorithm over the same comparisons as Qt 5.15's own sort, so that even the order of
// names equal in lower case, which the comparison leaves open, comes out the same. std::sort's
// moves depend on the comparisons alone, so sorting indexes orders the entries as sorting the
// entries themselves would. The lower-case names share one text rather than a copy each.
template<typename Entries, typename NameOf>
void sortByLowerCaseName(Entries &entries, NameOf nameOf)
{
    const int count = int(entries.size());
    if (count < 2)
        return;
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += int(nameOf(entries[i]).size());
    QString keys;
    keys.reserve(total);
    std::vector<SortItem> items;
    items.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const int offset = int(keys.size());
        appendLowerCase(keys, nameOf(entries[i]));
        items.push_back({ offset, int(keys.size()) - offset, i });
    }
    const QChar *const base = keys.constData();
    std::sort(items.begin(), items.end(), [base](const SortItem &a, const SortItem &b) {
        return QStringView(base + a.offset, a.length)
                   .compare(QStringView(base + b.offset, b.length))
            < 0;
    });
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
