#include "AddressIndex.h"

#include <gtest/gtest.h>

#include <vector>

using Containers::AddressIndex;

namespace {

// Numbers follow first sight and stay put while the index grows far past what it was sized
// for; objects never inserted have none.
TEST(AddressIndex, NumbersFollowFirstSightThroughGrowth)
{
    std::vector<int> objects(5000);
    for (const int expected : { 0, 1, 100 }) {
        AddressIndex<int> index(expected);
        for (size_t i = 0; i < objects.size(); ++i) {
            bool isNew = false;
            ASSERT_EQ(index.insert(&objects[i], isNew), int(i));
            ASSERT_TRUE(isNew);
        }
        for (size_t i = objects.size(); i-- > 0;) {
            bool isNew = true;
            ASSERT_EQ(index.insert(&objects[i], isNew), int(i)) << expected;
            ASSERT_FALSE(isNew);
            ASSERT_EQ(index.find(&objects[i]), int(i));
            ASSERT_EQ(index.at(int(i)), &objects[i]);
        }
        EXPECT_EQ(index.size(), int(objects.size()));
        const int other = 0;
        EXPECT_EQ(index.find(&other), -1);
    }
}

} // namespace
