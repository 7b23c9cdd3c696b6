#ifndef ADDRESSINDEX_H
#define ADDRESSINDEX_H

#include "FlatTable.h"
#include "Hashing.h"

#include <QtGlobal>

#include <vector>

namespace Containers {

// How a FlatTable hashes and compares objects known by their address.
template<typename T> struct AddressTraits
{
    static quint64 hash(const T *item)
    {
        return mixBits(quint64(reinterpret_cast<quintptr>(item)));
    }
    static bool isEqual(const T *stored, const T *key) { return stored == key; }
};

// Dense numbers for objects known by their address, given in order of first sight, so that the
// work over them runs on flat arrays indexed by number. Sized for the objects expected; it grows
// if more come.
template<typename T> class AddressIndex
{
    // First: its return type is deduced, which needs its body seen before the members below.
    auto storedAt() const
    {
        return [this](int handle) -> const T * { return items[size_t(handle)]; };
    }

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
            table.resize(2 * size + 2, storedAt());
        const int number = table.insert(item, size, storedAt());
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
    int find(const T *item) const { return table.find(item, storedAt()); }

    // What a lookup of the object reads first, for loading a block's lookups ahead (LoadAhead.h).
    quint32 loadAhead(const T *item) const { return quint32(table.firstHandle(item)); }

    T *at(int number) const { return items[size_t(number)]; }
    int size() const { return int(items.size()); }

private:
    FlatTable<AddressTraits<T>> table;
    std::vector<T *> items;
};

} // namespace Containers

#endif // ADDRESSINDEX_H
