#ifndef PLACESET_H
#define PLACESET_H

#include <QtAlgorithms>
#include <QtGlobal>

#include <cstddef>
#include <vector>

namespace Containers {

// A set of places [0, size) that finds the first member at or after a place in a few word
// reads, however sparse the set is: a second level marks the words that are not zero.
class PlaceSet
{
public:
    explicit PlaceSet(int size)
        : words(size_t(size) / 64 + 1, 0)
        , summary(words.size() / 64 + 1, 0)
    {
    }

    void insert(int place)
    {
        const size_t w = size_t(place) / 64;
        words[w] |= quint64(1) << (place % 64);
        summary[w / 64] |= quint64(1) << (w % 64);
    }

    void erase(int place)
    {
        const size_t w = size_t(place) / 64;
        words[w] &= ~(quint64(1) << (place % 64));
        if (words[w] == 0)
            summary[w / 64] &= ~(quint64(1) << (w % 64));
    }

    // The first member in [from, end), or end.
    int next(int from, int end) const
    {
        if (from >= end)
            return end;
        size_t w = size_t(from) / 64;
        quint64 bits = words[w] & (~quint64(0) << (from % 64));
        if (!bits) {
            const size_t lastWord = size_t(end - 1) / 64;
            if (++w > lastWord)
                return end;
            size_t s = w / 64;
            quint64 marks = summary[s] & (~quint64(0) << (w % 64));
            while (!marks) {
                if (++s > lastWord / 64)
                    return end;
                marks = summary[s];
            }
            w = s * 64 + size_t(qCountTrailingZeroBits(marks));
            if (w > lastWord)
                return end;
            bits = words[w];
        }
        const int place = int(w * 64 + qCountTrailingZeroBits(bits));
        return place < end ? place : end;
    }

private:
    std::vector<quint64> words;
    std::vector<quint64> summary;
};

} // namespace Containers

#endif // PLACESET_H
