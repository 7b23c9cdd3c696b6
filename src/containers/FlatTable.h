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
// array instead of a node per key, sized once for the most keys it will hold.
class FlatTable
{
public:
    explicit FlatTable(int keys)
    {
        const size_t capacity = size_t(tableSize(keys));
        mask = capacity - 1;
        cells.assign(capacity, Cell());
    }

    // The handle whose key `sameKey` accepts, or -1.
    template<typename SameKey> int find(quint64 hash, SameKey sameKey) const
    {
        const quint32 tag = quint32(hash >> 32);
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            const Cell &cell = cells[i];
            if (cell.handle < 0)
                return -1;
            if (cell.tag == tag && sameKey(cell.handle))
                return cell.handle;
        }
    }

    // The handle already stored for the key, or `handle`, stored now.
    template<typename SameKey> int insert(quint64 hash, int handle, SameKey sameKey)
    {
        const quint32 tag = quint32(hash >> 32);
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            Cell &cell = cells[i];
            if (cell.handle < 0) {
                cell.tag = tag;
                cell.handle = handle;
                return handle;
            }
            if (cell.tag == tag && sameKey(cell.handle))
                return cell.handle;
        }
    }

    // The handle in the cell a lookup of the hash starts at, or -1: reading it ahead of a block
    // of lookups brings the cell into the cache (LoadAhead.h).
    int firstHandle(quint64 hash) const { return cells[size_t(hash) & mask].handle; }

    // Whether `keys` keys fill the table past half, where probes grow long.
    bool isCrowded(int keys) const { return size_t(keys) * 2 > cells.size(); }

    // The table sized again for `keys` keys, its handles placed anew by the hash that `hashOf`
    // gives for each handle.
    template<typename HashOf> void resize(int keys, HashOf hashOf)
    {
        std::vector<Cell> old;
        old.swap(cells);
        *this = FlatTable(keys);
        for (const Cell &cell : old) {
            if (cell.handle < 0)
                continue;
            const quint64 hash = hashOf(cell.handle);
            size_t i = size_t(hash) & mask;
            while (cells[i].handle >= 0)
                i = (i + 1) & mask;
            cells[i] = Cell { quint32(hash >> 32), cell.handle };
        }
    }

private:
    struct Cell
    {
        quint32 tag = 0;
        int handle = -1;
    };
    std::vector<Cell> cells;
    size_t mask = 0;
};

} // namespace Containers

#endif // FLATTABLE_H
