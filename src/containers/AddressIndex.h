#ifndef ADDRESSINDEX_H
#define ADDRESSINDEX_H

#include "FlatTable.h"
#include "Hashing.h"

#include <QtGlobal>

#include <vector>

namespace Containers {

// Dense numbers for objects known by their address, given in order of first sight, so that the
// work over them runs on flat arrays indexed by number. Sized for the objects expected; it grows
// if more come.
template<typename T> class AddressIndex
{
public:
    explicit AddressIndex(int expected)
        : table(expected)
    {
        items.reserve(size_t(expected));
    }

    // The object's number; `isNew` tells whether it was given just now.
    int insert(T *item, bool &isNew)
    {
        const int size = int(items.size());
        if (table.isCrowded(size + 1))
            table.resize(2 * size + 2,
                         [this](int handle) { return hashOf(items[size_t(handle)]); });
        const int number = table.insert(hashOf(item), size,
                                        [&](int handle) { return items[size_t(handle)] == item; });
        isNew = number == size;
        if (isNew)
            items.push_back(item);
        return number;
    }

    int insert(T *item)
    {
        bool isNew = false;
        return insert(item, isNew);
    }

    // The object's number, or -1 if it has none.
    int find(const T *item) const
    {
        return table.find(hashOf(item), [&](int handle) { return items[size_t(handle)] == item; });
    }

    // What a lookup of the object reads first, for loading a block's lookups ahead (LoadAhead.h).
    quint32 loadAhead(const T *item) const { return quint32(table.firstHandle(hashOf(item))); }

    T *at(int number) const { return items[size_t(number)]; }
    int size() const { return int(items.size()); }

private:
    static quint64 hashOf(const T *item)
    {
        return mixBits(quint64(reinterpret_cast<quintptr>(item)));
    }

    FlatTable table;
    std::vector<T *> items;
};

} // namespace Containers

#endif // ADDRESSINDEX_H
