/*
 * Checks PlaceSet, a set of integers below a fixed size, by giving a std::set the same changes and
 * comparing each answer of next(). One test uses chosen members at the edges of its words, the
 * other a long random mix of insertions and erasures.
 */
#include "PlaceSet.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using Containers::PlaceSet;

namespace {

// next() against a std::set for every start and end around the word (64) and summary word
// (4096) boundaries, with the set sparse, dense and emptied again.
int referenceNext(const std::set<int> &members, int from, int end)
{
    // A member at or past end counts as none. With 64 and 127 as neighbours, a search from 65
    // gives 127 when end is 200, but 66 when end is 66.
    const auto it = members.lower_bound(from);
    return it == members.end() || *it >= end ? end : *it;
}

TEST(PlaceSet, NextFindsTheFirstMemberAtOrAfterAPlace)
{
    struct Case
    {
        const char *what;
        int size;
        std::vector<int> members;
    };
    const Case cases[] = {
        { "empty", 200, {} },
        { "word edges", 200, { 0, 63, 64, 127, 128, 199 } },
        { "one far member", 10000, { 9999 } },
        { "summary edges", 10000, { 4095, 4096, 8191, 8192 } },
        { "first only", 5000, { 0 } },
    };
    for (const Case &c : cases) {
        PlaceSet set(c.size);
        std::set<int> reference;
        for (int m : c.members) {
            set.insert(m);
            reference.insert(m);
        }
        // One list serves every size. A start equal to the size is kept, as the empty range there
        // must answer the size.
        for (int from : { 0, 1, 62, 63, 64, 65, 4095, 4096, 4097, c.size - 1, c.size }) {
            if (from > c.size)
                continue;
            for (int end : { from, from + 1, 64, 4096, c.size }) {
                if (end < from || end > c.size)
                    continue;
                EXPECT_EQ(set.next(from, end), referenceNext(reference, from, end))
                    << c.what << " from " << from << " end " << end;
            }
        }
    }
}

TEST(PlaceSet, EraseForgetsMembersAndEmptyWords)
{
    const int size = 20000;
    PlaceSet set(size);
    std::set<int> reference;
    // The fixed seed brings a failing round back on the next run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> place(0, size - 1);
    for (int round = 0; round < 4000; ++round) {
        const int p = place(random);
        // Two insertions to each erasure let the set grow while members still leave it.
        if (round % 3 == 2) {
            set.erase(p);
            reference.erase(p);
        } else {
            set.insert(p);
            reference.insert(p);
        }
        const int from = place(random);
        ASSERT_EQ(set.next(from, size), referenceNext(reference, from, size)) << round;
    }
    for (int p : std::set<int>(reference))
        set.erase(p);
    EXPECT_EQ(set.next(0, size), size);
}

} // namespace
