/*
 * Resolves small bundle sets written as manifests and checks the state of every bundle and the
 * links between them. Each table row gives the bundles with their expected states and forward
 * links, as positions in the bundle list; mirror derives the reverse links from these, so a row
 * states each link once. The parameterised test turns the run's bundle pointers back into
 * positions before it compares. A separate test calls linkDependencies directly, with candidate
 * lists of its own.
 */
#include "Bundle.h"
#include "BundleFixtures.h"
#include "LiteralModel.h"
#include "StartRun.h"

#include <gtest/gtest.h>

namespace {

const QString v1 = QStringLiteral("1.0.0.0");
// Shares its major with v1, so that where both would meet a dependency, their order in the bundle
// list decides.
const QString v15 = QStringLiteral("1.5.0.0");
const QString v2 = QStringLiteral("2.0.0.0");
const QString req = QStringLiteral("Required");
const QString opt = QStringLiteral("Optional");

// A small bundle set and what resolution must leave: one state letter per bundle (R or U) and,
// per bundle, the positions its dependsOn and requiredBundles hold. usedBy and requiredBy are the
// mirror images, in the order the links were made (bundle order, then dependency order).
struct ResolutionCase
{
    const char *title;
    QList<BundleSpec> bundles;
    QString states;
    // Needs one inner list per bundle, empty ones included, since the test reads both link tables
    // by bundle index. A position stands once per link: {1, 1, 3} is two links to bundle 1, then
    // one to bundle 3.
    QList<QList<int>> dependsOn;
    // Holds the links of Required dependencies alone. A dependency written without a kind counts
    // as one: { "B", "1" } gives an entry here, the same with opt does not.
    QList<QList<int>> requiredBundles;
};

// gtest finds this through the namespace of its argument, so it must stay beside ResolutionCase.
void PrintTo(const ResolutionCase &c, std::ostream *os)
{
    *os << c.title;
}

// Links are made in dependency order until one finds no bundle, and those already made stay. With
// the missing dependency in the middle, A links to B at position 1, fails on X and never gets to C
// at 2, which leaves {1} and the state U. Failure then spreads to every user, through optional
// links too and whatever the bundle order, while the links to the failed bundle remain.
const ResolutionCase resolutionCases[] = {
    { "empty", {}, "", {}, {} },
    { "no dependencies", { { "A", v1, {} } }, "R", { {} }, { {} } },
    { "required link",
      { { "A", v1, { { "B", "1", req } } }, { "B", v1, {} } },
      "RR",
      { { 1 }, {} },
      { { 1 }, {} } },
    { "optional link enters dependsOn only",
      { { "A", v1, { { "B", "1", opt } } }, { "B", v1, {} } },
      "RR",
      { { 1 }, {} },
      { {}, {} } },
    { "missing optional dependency fails",
      { { "A", v1, { { "X", "1", opt } } } },
      "U",
      { {} },
      { {} } },
    { "user before failed bundle",
      { { "A", v1, { { "B", "1" } } }, { "B", v1, { { "X", "1" } } } },
      "UU",
      { { 1 }, {} },
      { { 1 }, {} } },
    { "user after failed bundle",
      { { "B", v1, { { "X", "1" } } }, { "A", v1, { { "B", "1" } } } },
      "UU",
      { {}, { 0 } },
      { {}, { 0 } } },
    { "chain fails from its end",
      { { "A", v1, { { "B", "1" } } },
        { "B", v1, { { "C", "1" } } },
        { "C", v1, { { "X", "1" } } },
        { "D", v1, {} } },
      "UUUR",
      { { 1 }, { 2 }, {}, {} },
      { { 1 }, { 2 }, {}, {} } },
    { "failure spreads through an optional link",
      { { "A", v1, { { "B", "1", opt } } }, { "B", v1, { { "X", "1" } } } },
      "UU",
      { { 1 }, {} },
      { {}, {} } },
    { "mutual dependency resolves",
      { { "A", v1, { { "B", "1" } } }, { "B", v1, { { "A", "1" } } } },
      "RR",
      { { 1 }, { 0 } },
      { { 1 }, { 0 } } },
    { "mutual dependency with a missing one fails and ends",
      { { "A", v1, { { "B", "1" }, { "X", "1" } } },
        { "B", v1, { { "A", "1" } } },
        { "C", v1, { { "B", "1" } } } },
      "UUU",
      { { 1 }, { 0 }, { 1 } },
      { { 1 }, { 0 }, { 1 } } },
    { "self dependency satisfies itself",
      { { "A", v1, { { "a", "~.~.~.~" } } } },
      "R",
      { { 0 } },
      { { 0 } } },
    { "self dependency of a failed bundle",
      { { "A", v1, { { "A", "1" }, { "X", "1" } } }, { "B", v1, { { "A", "1", opt } } } },
      "UU",
      { { 0 }, { 0 } },
      { { 0 }, {} } },
    { "missing dependency in the middle of the list",
      { { "A", v1, { { "B", "1" }, { "X", "1" }, { "C", "1" } } },
        { "B", v1, {} },
        { "C", v1, {} } },
      "URR",
      { { 1 }, {}, {} },
      { { 1 }, {}, {} } },
    { "first satisfying version wins",
      { { "A", v1, { { "b", "1.9.9.9" }, { "B", "~.~.~.~" }, { "B", "2" } } },
        { "B", v1, {} },
        { "B", v15, {} },
        { "B", v2, {} } },
      "RRRR",
      { { 1, 1, 3 }, {}, {}, {} },
      { { 1, 1, 3 }, {}, {}, {} } },
    { "names beyond ASCII meet without regard to case, first of each major",
      { { "A", v1, { { "\u00e4.PLUGIN", "2" }, { "\u00c4.plugin", "1" } } },
        { "\u00c4.Plugin", v1, {} },
        { "\u00e4.plugin", v2, {} },
        { "\u00c4.PLUGIN", v2, {} } },
      "RRRR",
      { { 2, 1 }, {}, {}, {} },
      { { 2, 1 }, {}, {}, {} } },
    { "duplicate dependency makes two links",
      { { "A", v1, { { "B", "1" }, { "B", "1", opt }, { "B", "1" } } }, { "B", v1, {} } },
      "RR",
      { { 1, 1, 1 }, {} },
      { { 1, 1 }, {} } },
    { "version mismatch fails",
      { { "A", v1, { { "B", "2" } } }, { "B", v1, {} } },
      "UR",
      { {}, {} },
      { {}, {} } },
    { "resolved list keeps bundle order",
      { { "A", v1, {} },
        { "B", v1, { { "X", "1" } } },
        { "C", v1, { { "A", "1" } } },
        { "D", v1, {} } },
      "RURR",
      { {}, {}, { 0 }, {} },
      { {}, {}, { 0 }, {} } },
};

class ResolutionScenario : public ::testing::TestWithParam<ResolutionCase>
{
};

// usedBy (or requiredBy) as the mirror of dependsOn (or requiredBundles).
QList<QList<int>> mirror(const QList<QList<int>> &links, int count)
{
    QList<QList<int>> result;
    for (int i = 0; i < count; ++i)
        result.append(QList<int>());
    // Ascending sources give the order in which the links were made, and duplicates stay: {1, 1,
    // 1} and {} become {} and {0, 0, 0}.
    for (int from = 0; from < links.size(); ++from) {
        for (int to : links.at(from))
            result[to].append(from);
    }
    return result;
}

TEST_P(ResolutionScenario, StatesAndLinks)
{
    const ResolutionCase &c = GetParam();
    TestFolder folder;
    const auto run = resolvedRun(writeManifests(folder, c.bundles));
    const QList<Bundle *> bundles = run->bundles;
    ASSERT_EQ(bundles.size(), c.bundles.size());

    QString states;
    QList<int> expectedResolved;
    for (int i = 0; i < bundles.size(); ++i) {
        const qint32 state = bundles.at(i)->getState();
        // A state other than these two becomes '?', which no row contains, so it shows up as a
        // mismatch at the bundle's own place.
        states.append(state == Resolved         ? QLatin1Char('R')
                          : state == Unresolved ? QLatin1Char('U')
                                                : QLatin1Char('?'));
        // Taken from the row and not from the states seen, so the resolved list is checked
        // independently: "RURR" expects 0, 2, 3 in this order.
        if (c.states.at(i) == QLatin1Char('R'))
            expectedResolved.append(i);
    }
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(positionsIn(run->resolvedBundles, bundles), expectedResolved);

    const QList<QList<int>> usedBy = mirror(c.dependsOn, bundles.size());
    const QList<QList<int>> requiredBy = mirror(c.requiredBundles, bundles.size());
    for (int i = 0; i < bundles.size(); ++i) {
        Bundle *bundle = bundles.at(i);
        EXPECT_EQ(positionsIn(bundle->getDependsOn(), bundles), c.dependsOn.at(i))
            << "bundle " << i;
        EXPECT_EQ(positionsIn(bundle->getRequiredBundles(), bundles), c.requiredBundles.at(i))
            << "bundle " << i;
        EXPECT_EQ(positionsIn(bundle->getUsedBy(), bundles), usedBy.at(i)) << "bundle " << i;
        EXPECT_EQ(positionsIn(bundle->getRequiredBy(), bundles), requiredBy.at(i))
            << "bundle " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Resolution, ResolutionScenario, ::testing::ValuesIn(resolutionCases));

// The per-candidate-list form links exactly as the manager's resolution does.
TEST(LinkDependencies, StopsAtFirstUnsatisfiedDependency)
{
    TestFolder folder;
    LoadedBundles loaded(
        writeManifests(folder,
                       { { "A", v1, { { "B", "1", opt }, { "X", "1" }, { "C", "1" } } },
                         { "B", v1, {} },
                         { "C", v1, {} } }));
    Bundle *a = loaded.list.at(0);
    // B is linked first; X then finds no candidate and ends the call with false, so C is not tried
    // although it is in the list.
    EXPECT_FALSE(linkDependencies(a, loaded.list));
    EXPECT_EQ(a->getDependsOn(), QList<Bundle *> { loaded.list.at(1) });
    EXPECT_TRUE(a->getRequiredBundles().isEmpty());
    EXPECT_EQ(loaded.list.at(1)->getUsedBy(), QList<Bundle *> { a });
    EXPECT_TRUE(loaded.list.at(2)->getUsedBy().isEmpty());

    // Candidates outside the given list are never considered, whatever their names.
    Bundle *b = loaded.list.at(1);
    // B has no dependencies, so even an empty candidate list leaves nothing unsatisfied. A fails
    // at once below, because its first dependency, B, is not in a list holding C alone.
    EXPECT_TRUE(linkDependencies(b, {}));
    EXPECT_FALSE(linkDependencies(a, { loaded.list.at(2) }));
}

} // namespace
