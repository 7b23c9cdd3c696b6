#include "FlatTable.h"
#include "FoldedName.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

using Containers::exactHash;
using Containers::FlatTable;

namespace {

// A key of the test: a text with the hash it is given, so that hashes can be made to collide.
struct TestKey
{
    QString text;
    quint64 hash;
};

struct TestKeyTraits
{
    static quint64 hash(const TestKey &key) { return key.hash; }
    static bool isEqual(const TestKey &stored, const TestKey &key)
    {
        return stored.text == key.text;
    }
};

using Table = FlatTable<TestKeyTraits>;

// Keys kept by the test, as the indexes keep theirs; the table holds only handles into them.
struct Keys
{
    std::vector<TestKey> keys;

    int add(const QString &text, quint64 hash)
    {
        keys.push_back({ text, hash });
        return int(keys.size()) - 1;
    }

    auto storedAt() const
    {
        return [this](int handle) -> const TestKey & { return keys[size_t(handle)]; };
    }
};

TEST(FlatTable, InsertKeepsTheFirstHandleOfEachKey)
{
    Keys keys;
    Table table(8);
    const QStringList words { "a", "b", "a", "c", "b", "a" };
    const std::vector<int> expected { 0, 1, 0, 3, 1, 0 };
    for (int i = 0; i < words.size(); ++i) {
        const int handle = keys.add(words.at(i), exactHash(words.at(i)));
        const TestKey key = keys.keys[size_t(handle)];
        EXPECT_EQ(table.insert(key, handle, keys.storedAt()), expected[size_t(i)]) << i;
    }
}

// Keys whose hashes agree in every bit the table looks at must still be told apart by the
// traits' equality, wherever they land in the probe sequence, the table's wrap included.
TEST(FlatTable, CollidingHashesAreToldApartByEquality)
{
    struct Case
    {
        quint64 hash;
        int keys;
    };
    const Case cases[] = {
        { 0, 5 }, // all at the first cell
        { 31, 6 }, // the last cell of a table of 32: the probe wraps to the start
        { 0xffffffff0000000fULL, 7 }, // equal tags as well as equal cells
    };
    for (const Case &c : cases) {
        Keys keys;
        Table table(16);
        for (int i = 0; i < c.keys; ++i) {
            const int handle = keys.add(QString::number(i), c.hash);
            const TestKey key = keys.keys[size_t(handle)];
            ASSERT_EQ(table.insert(key, handle, keys.storedAt()), handle);
        }
        for (int i = 0; i < c.keys; ++i) {
            EXPECT_EQ(table.find(TestKey { QString::number(i), c.hash }, keys.storedAt()), i)
                << c.hash << " " << i;
        }
        EXPECT_EQ(table.find(TestKey { QStringLiteral("missing"), c.hash }, keys.storedAt()), -1);
    }
}

// Sized for n keys, the table takes all n without filling up (a full table would probe forever).
TEST(FlatTable, HoldsAsManyKeysAsItWasSizedFor)
{
    for (int n : { 0, 1, 7, 8, 9, 1000 }) {
        Keys keys;
        Table table(n);
        for (int i = 0; i < n; ++i) {
            const QString text = QString::number(i);
            const int handle = keys.add(text, exactHash(text));
            ASSERT_EQ(table.insert(keys.keys.back(), handle, keys.storedAt()), handle);
        }
        const QString absent = QStringLiteral("absent");
        EXPECT_EQ(table.find(TestKey { absent, exactHash(absent) }, keys.storedAt()), -1) << n;
    }
}

} // namespace
