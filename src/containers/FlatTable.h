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
        size_t capacity = 16;
        while (capacity < size_t(keys) * 2)
            capacity *= 2;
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
