#include "FlatTable.h"
#include "FoldedName.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

using Containers::exactHash;
using Containers::FlatTable;

namespace {

// Keys kept by the test, as the indexes keep theirs; the table holds only handles into them.
struct Keys
{
    QStringList texts;
    std::vector<quint64> hashes;

    int add(const QString &text, quint64 hash)
    {
        texts.append(text);
        hashes.push_back(hash);
        return texts.size() - 1;
    }
};

TEST(FlatTable, InsertKeepsTheFirstHandleOfEachKey)
{
    Keys keys;
    FlatTable table(8);
    const QStringList words { "a", "b", "a", "c", "b", "a" };
    const std::vector<int> expected { 0, 1, 0, 3, 1, 0 };
    for (int i = 0; i < words.size(); ++i) {
        const int handle = keys.add(words.at(i), exactHash(words.at(i)));
        const QString text = words.at(i);
        EXPECT_EQ(table.insert(keys.hashes[size_t(handle)], handle,
                               [&](int other) { return keys.texts.at(other) == text; }),
                  expected[size_t(i)])
            << i;
    }
}

// Keys whose hashes agree in every bit the table looks at must still be told apart by the
// caller's equality, wherever they land in the probe sequence, the table's wrap included.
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
        FlatTable table(16);
        for (int i = 0; i < c.keys; ++i) {
            const int handle = keys.add(QString::number(i), c.hash);
            const QString text = keys.texts.at(handle);
            ASSERT_EQ(table.insert(c.hash, handle,
                                   [&](int other) { return keys.texts.at(other) == text; }),
                      handle);
        }
        for (int i = 0; i < c.keys; ++i) {
            const QString text = QString::number(i);
            EXPECT_EQ(table.find(c.hash, [&](int other) { return keys.texts.at(other) == text; }),
                      i)
                << c.hash << " " << i;
        }
        const QString missing = QStringLiteral("missing");
        EXPECT_EQ(table.find(c.hash, [&](int other) { return keys.texts.at(other) == missing; }),
                  -1);
    }
}

// Sized for n keys, the table takes all n without filling up (a full table would probe forever).
TEST(FlatTable, HoldsAsManyKeysAsItWasSizedFor)
{
    for (int n : { 0, 1, 7, 8, 9, 1000 }) {
        Keys keys;
        FlatTable table(n);
        for (int i = 0; i < n; ++i) {
            const QString text = QString::number(i);
            const int handle = keys.add(text, exactHash(text));
            ASSERT_EQ(table.insert(keys.hashes.back(), handle,
                                   [&](int other) { return keys.texts.at(other) == text; }),
                      handle);
        }
        const QString absent = QStringLiteral("absent");
        EXPECT_EQ(table.find(exactHash(absent),
                             [&](int other) { return keys.texts.at(other) == absent; }),
                  -1)
            << n;
    }
}

} // namespace
