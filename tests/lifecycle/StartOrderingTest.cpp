#include "Bundle.h"
#include "LiteralModel.h"
#include "OrderingStage.h"

#include <gtest/gtest.h>

#include <QMap>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A graph of bundles named by single letters, linked the way resolution links them.
class BundleGraph
{
public:
    // "A>B" makes A require B, "A~B" makes B optional for A; links are separated by blanks.
    explicit BundleGraph(const QString &links)
    {
        for (const QString &link : links.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qint32 kind = link.at(1) == QLatin1Char('>') ? Required : Optional;
            bundle(link.at(0))->linkTo(bundle(link.at(2)), kind);
        }
    }

    Bundle *bundle(QChar letter)
    {
        std::unique_ptr<Bundle> &slot = bundles[letter];
        if (!slot) {
            slot = std::make_unique<Bundle>();
            slot->setState(Resolved);
            // Discovery order is letter order.
            slot->setPosition(letter.unicode() - 'A');
        }
        return slot.get();
    }

    QList<Bundle *> list(const QString &letters)
    {
        QList<Bundle *> result;
        for (QChar letter : letters)
            result.append(bundle(letter));
        return result;
    }

    QChar letterOf(Bundle *target) const
    {
        for (auto it = bundles.cbegin(); it != bundles.cend(); ++it) {
            if (it->second.get() == target)
                return it->first;
        }
        return QLatin1Char('?');
    }

    // The expected start list: levels separated by "|", each level in the order written.
    QList<Bundle *> levels(const QString &expected)
    {
        QList<Bundle *> result;
        for (const QString &level : expected.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            result.append(list(level));
        return result;
    }

    QString letters(const QList<Bundle *> &list) const
    {
        QString result;
        for (Bundle *member : list)
            result.append(letterOf(member));
        return result;
    }

private:
    std::map<QChar, std::unique_ptr<Bundle>> bundles;
};

struct OrderingCase
{
    const char *name;
    const char *links;
    const char *resolved; // resolvedBundles, which the cycle check covers
    const char *start; // startList as version selection left it
    const char *expected; // levels, see BundleGraph::levels; within one, discovery order
};

// Keeps test names readable: gtest would print the row as bytes.
void PrintTo(const OrderingCase &row, std::ostream *out)
{
    *out << row.name;
}

const OrderingCase orderingCases[] = {
    { "EmptyStaysEmpty", "", "", "", "" },
    // Within a level the start list's order plays no part.
    { "IndependentBundlesFormOneLevel", "", "ABC", "CAB", "ABC" },
    { "LevelsFollowDiscoveryOrder", "E>C A>C D>B", "ABCDE", "EDCBA", "BC|ADE" },
    { "RequiredBundleComesFirst", "A>B", "AB", "AB", "B|A" },
    { "Diamond", "D>B D>C B>A C>A", "ABCD", "DCBA", "A|BC|D" },
    { "TwoLinksToOneBundle", "D>B D>B", "BD", "DB", "B|D" },
    { "DuplicatesInStartListStandOnce", "A>B", "AB", "ABBA", "B|A" },
    { "MutualCycleEmptiesTheList", "A>B B>A", "ABC", "ABC", "" },
    { "SelfRequirementIsACycle", "A>A", "AB", "AB", "" },
    { "CycleAmongBundlesLeftOutEmptiesTheList", "C>D D>C", "ABCD", "AB", "" },
    { "CycleThroughAChainEmptiesTheList", "A>B B>C C>D D>B", "ABCD", "A", "" },
    { "OptionalCycleIsIgnored", "A~B B~A B>C", "ABC", "ABC", "AC|B" },
    { "DependentNotStartedIsSkipped", "A>B", "AB", "B", "B" },
    // A requires X, which selection did not choose: A, and C that requires A, can never start.
    { "BundlesRequiringAnAbsentBundleAreLeftOut", "A>X C>A D>B", "ABCDX", "CABD", "B|D" },
    { "CycleOutsideResolvedBundlesIsLeftOut", "A>B B>A", "", "ABC", "C" },
};

class StartOrdering : public ::testing::TestWithParam<OrderingCase>
{
};

TEST_P(StartOrdering, OrdersLevelByLevel)
{
    const OrderingCase &row = GetParam();
    BundleGraph graph(QString::fromLatin1(row.links));
    const QList<Bundle *> ordered
        = StartStage::order(graph.list(QString::fromLatin1(row.resolved)),
                            graph.list(QString::fromLatin1(row.start)), nullptr)
              .order;
    EXPECT_EQ(ordered, graph.levels(QString::fromLatin1(row.expected)))
        << "got " << qPrintable(graph.letters(ordered));
    // Ordering decides the list only; every bundle keeps its state, those left out included.
    for (QChar letter : QString::fromLatin1(row.start))
        EXPECT_EQ(graph.bundle(letter)->getState(), Resolved);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartOrdering, ::testing::ValuesIn(orderingCases),
                         [](const ::testing::TestParamInfo<OrderingCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(StartOrderingLevels, BundleReadyDuringALevelWaitsForTheNext)
{
    // B becomes ready while the first level is emitted; it must not join that level even when
    // its address sorts after the level's last bundle.
    BundleGraph graph(QStringLiteral("B>A"));
    QMap<Bundle *, qint32> counts;
    counts.insert(graph.bundle(QLatin1Char('A')), 0);
    counts.insert(graph.bundle(QLatin1Char('B')), 1);
    counts.insert(graph.bundle(QLatin1Char('C')), 0);
    QList<Bundle *> result;

    literalEmitReadyLevels(counts, result, graph.list(QStringLiteral("ABC")));

    EXPECT_EQ(result, graph.levels(QStringLiteral("AC|B")));
    EXPECT_TRUE(counts.isEmpty());
}

// Bundles of one position (read by two starts of one manager, or by none) keep the start list's
// order, so that the order never depends on where the bundles lie in memory.
TEST(StartOrderingLevels, SharedPositionsKeepTheStartListOrder)
{
    BundleGraph graph(QStringLiteral("D>A"));
    for (QChar letter : QStringLiteral("ABC"))
        graph.bundle(letter)->setPosition(-1);
    graph.bundle(QLatin1Char('D'))->setPosition(-1);

    for (const QString &start : { QStringLiteral("CBAD"), QStringLiteral("ADBC") }) {
        const QList<Bundle *> ordered
            = StartStage::order(graph.list(start), graph.list(start), nullptr).order;
        QString expected = start;
        expected.remove(QLatin1Char('D')).append(QLatin1Char('D'));
        EXPECT_EQ(graph.letters(ordered), expected);
    }
}

class LongChain : public ::testing::Test
{
protected:
    static constexpr int length = 100000;

    void SetUp() override
    {
        for (int i = 0; i < length; ++i) {
            chain.push_back(std::make_unique<Bundle>());
            chain.back()->setState(Resolved);
            if (i > 0)
                chain[i]->linkTo(chain[i - 1].get(), Required);
        }
        for (const auto &bundle : chain)
            inOrder.append(bundle.get());
        reversed = inOrder;
        std::reverse(reversed.begin(), reversed.end());
    }

    std::vector<std::unique_ptr<Bundle>> chain;
    QList<Bundle *> inOrder;
    QList<Bundle *> reversed;
};

TEST_F(LongChain, OrdersWithoutDeepCalls)
{
    EXPECT_TRUE(StartStage::order(reversed, reversed, nullptr).order == inOrder);
}

TEST_F(LongChain, ClosedIntoACycleEmptiesTheList)
{
    chain.front()->linkTo(chain.back().get(), Required);
    const StartOrder result = StartStage::order(inOrder, inOrder, nullptr);

    EXPECT_TRUE(result.cycle);
    EXPECT_TRUE(result.order.isEmpty());
}

TEST_F(LongChain, MissingFirstLinkLeavesEveryBundleOut)
{
    EXPECT_TRUE(StartStage::order(inOrder, inOrder.mid(1), nullptr).order.isEmpty());
}

} // namespace
