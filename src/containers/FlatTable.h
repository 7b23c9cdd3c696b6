#ifndef FLATTABLE_H
#define FLATTABLE_H

#include <QtGlobal>

#include <cstddef>
#include <vector>

namespace Containers {

// Smallest power of two (at least 16) that keeps an open-addressing table of that many entries at
// most half full, so that a probe meets an empty cell within a few steps.
inline int tableSize(int entries)
{
    int size = 16;
    while (size < 2 * entries)
        size *= 2;
    return size;
}

// An open-addressing table of handles (non-negative ints) whose keys the caller keeps: one flat
// array instead of a node per key, sized once for the most keys it will hold. How keys are hashed
// and compared is given once, for the key type, by Traits (as FoldedNameTraits does):
//     static quint64 hash(const Key &key);
//     static bool isEqual(Stored stored, const Key &key);
// where a lookup's `storedAt(handle)` gives the key the caller keeps for a handle, in the form
// Traits compares (Stored). A free cell holds the handle -1, so keys need no empty marker.
template<typename Traits> class FlatTable
{
public:
    explicit FlatTable(int keys)
    {
        const size_t capacity = size_t(tableSize(keys));
        mask = capacity - 1;
        cells.assign(capacity, Cell());
    }

    // The handle stored for the key, or -1.
    template<typename Key, typename StoredAt> int find(const Key &key, StoredAt storedAt) const
    {
        const quint64 hash = Traits::hash(key);
        const quint32 tag = quint32(hash >> 32);
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            const Cell &cell = cells[i];
            if (cell.handle < 0)
                return -1;
            if (cell.tag == tag && Traits::isEqual(storedAt(cell.handle), key))
                return cell.handle;
        }
    }

    // The handle already stored for the key, or `handle`, stored now.
    template<typename Key, typename StoredAt>
    int insert(const Key &key, int handle, StoredAt storedAt)
    {
        const quint64 hash = Traits::hash(key);
        const quint32 tag = quint32(hash >> 32);
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            Cell &cell = cells[i];
            if (cell.handle < 0) {
                cell.tag = tag;
                cell.handle = handle;
                return handle;
            }
            if (cell.tag == tag && Traits::isEqual(storedAt(cell.handle), key))
                return cell.handle;
        }
    }

    // Stores `handle` for a key the table is known not to hold: nothing is compared.
    template<typename Key> void insertNew(const Key &key, int handle)
    {
        place(Traits::hash(key), handle);
    }

    // The handle in the cell a lookup of the key starts at, or -1: reading it ahead of a block
    // of lookups brings the cell into the cache (LoadAhead.h).
    template<typename Key> int firstHandle(const Key &key) const
    {
        return cells[size_t(Traits::hash(key)) & mask].handle;
    }

    // Whether `keys` keys fill the table past half, where probes grow long.
    bool isCrowded(int keys) const { return size_t(keys) * 2 > cells.size(); }

    // The table sized again for `keys` keys, its handles placed anew by the hashes of the keys
    // stored for them.
    template<typename StoredAt> void resize(int keys, StoredAt storedAt)
    {
        std::vector<Cell> old;
        old.swap(cells);
        *this = FlatTable(keys);
        for (const Cell &cell : old) {
            if (cell.handle >= 0)
                place(Traits::hash(storedAt(cell.handle)), cell.handle);
        }
    }

private:
    struct Cell
    {
        quint32 tag = 0;
        int handle = -1;
    };
    void place(quint64 hash, int handle)
    {
        size_t i = size_t(hash) & mask;
        while (cells[i].handle >= 0)
            i = (i + 1) & mask;
        cells[i] = Cell { quint32(hash >> 32), handle };
    }

    std::vector<Cell> cells;
    size_t mask = 0;
};

} // namespace Containers

#endif // FLATTABLE_H
