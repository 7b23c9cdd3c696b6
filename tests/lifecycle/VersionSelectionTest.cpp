#include "Bundle.h"
#include "BundleFixtures.h"
#include "LiteralModel.h"
#include "StartRun.h"
#include "VersionSelector.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QString v1 = QStringLiteral("1.0.0.0");
const QString v15 = QStringLiteral("1.5.0.0");
const QString v2 = QStringLiteral("2.0.0.0");
const QString v3 = QStringLiteral("3.0.0.0");

// A bundle set, the record file it meets (none when `hasRecord` is false) and the positions of
// the bundles that must start, in start order. The record written must list the same bundles.
struct SelectionCase
{
    const char *title;
    QList<BundleSpec> bundles;
    bool hasRecord;
    QList<QStringList> record;
    QList<int> chosen;
};

void PrintTo(const SelectionCase &c, std::ostream *os)
{
    *os << c.title;
}

const SelectionCase selectionCases[] = {
    // No name occurs twice: everything resolved starts, whatever the record says.
    { "unique names ignore the record",
      { { "A", v1, {} }, { "B", v1, { { "A", "1" } } }, { "X", v1, { { "Missing", "1" } } } },
      true,
      { { "Z", "9.0.0.0" }, { "A", "2.0.0.0" } },
      { 0, 1 } },
    { "nothing resolved",
      { { "A", v1, { { "Missing", "1" } } } },
      true,
      { { "A", "1.0.0.0" } },
      {} },
    { "recorded version missing, unique names",
      { { "C", v1, {} } },
      true,
      { { "C", "2.0.0.0" } },
      { 0 } },
    { "recorded version missing, another name twice",
      { { "C", v1, {} }, { "D", v1, {} }, { "D", v2, {} } },
      true,
      { { "C", "2.0.0.0" } },
      { 2 } },
    // At least one name occurs twice from here on.
    { "newer version replaces older one", { { "A", v1, {} }, { "A", v2, {} } }, false, {}, { 1 } },
    { "older version after newer one is added too",
      { { "A", v2, {} }, { "A", v1, {} } },
      false,
      {},
      { 0, 1 } },
    { "equal major numbers both start",
      { { "A", v1, {} }, { "A", v15, {} } },
      false,
      {},
      { 0, 1 } },
    { "recorded older version replaced when nothing uses it",
      { { "A", v1, {} }, { "A", v2, {} }, { "B", v1, { { "A", "2" } } } },
      true,
      { { "A", "1.0.0.0" }, { "B", "1.0.0.0" } },
      { 2, 1 } },
    { "replacement refused for an unchosen user",
      { { "A", v1, {} }, { "A", v2, {} }, { "B", v1, { { "A", "1", "Optional" } } } },
      true,
      { { "A", "1.0.0.0" } },
      { 0, 2 } },
    { "replacement refused for a chosen user",
      { { "A", v1, {} }, { "A", v2, {} }, { "B", v1, { { "A", "1" } } } },
      true,
      { { "A", "1.0.0.0" }, { "B", "1.0.0.0" } },
      { 0, 2 } },
    { "recorded higher major keeps every version out",
      { { "A", v1, {} }, { "A", v2, {} }, { "B", v1, { { "A", "~.~.~.~" } } } },
      true,
      { { "A", "3.0.0.0" }, { "B", "1.0.0.0" } },
      { 2 } },
    { "record matches case-insensitively, name groups do not",
      { { "BundleA", v1, {} }, { "bundlea", v2, {} }, { "X", v1, {} }, { "X", v15, {} } },
      true,
      { { "bundlea", "1.0.0.0" } },
      { 0, 1, 2, 3 } },
    { "candidate used by an unresolved bundle is refused",
      { { "A", v1, {} }, { "A", v2, {} }, { "U", v1, { { "A", "2" }, { "Missing", "1" } } } },
      false,
      {},
      { 0 } },
    { "connected new bundles form one group",
      { { "M", v1, { { "N", "1" } } }, { "X", v1, {} }, { "N", v1, {} }, { "X", v15, {} } },
      false,
      {},
      { 0, 2, 1, 3 } },
    { "a connected group replaces an older version as a whole",
      { { "A", v1, {} },
        { "A", v2, {} },
        { "P", v1, { { "A", "2" } } },
        { "Q", v1, { { "P", "1" } } } },
      true,
      { { "A", "1.0.0.0" } },
      { 1, 2, 3 } },
    { "only the first chosen version is compared (older first)",
      { { "A", v1, {} }, { "A", v3, {} }, { "A", v2, {} } },
      true,
      { { "A", "3.0.0.0" }, { "A", "1.0.0.0" } },
      { 1, 2 } },
    { "only the first chosen version is compared (newer first)",
      { { "A", v3, {} }, { "A", v1, {} }, { "A", v2, {} } },
      true,
      { { "A", "3.0.0.0" }, { "A", "1.0.0.0" } },
      { 0, 1, 2 } },
    { "same name and version chosen twice from the record",
      { { "A", v1, {} }, { "A", v1, {} } },
      true,
      { { "A", "1.0.0.0" } },
      { 0, 1 } },
    { "same name and version both added as candidates",
      { { "A", v1, {} }, { "A", v1, {} } },
      false,
      {},
      { 0, 1 } },
    // Entries before the exact one still make a candidate: the chosen bundle is added again and
    // then pushes the older version out.
    { "bundle both chosen and candidate",
      { { "A", v2, {} }, { "A", v1, {} } },
      true,
      { { "A", "1.0.0.0" }, { "A", "2.0.0.0" } },
      { 0, 0 } },
    { "malformed record counts as no record",
      { { "A", v1, {} }, { "A", v2, {} } },
      true,
      { { "", "" } },
      { 1 } },
};

class SelectionScenario : public ::testing::TestWithParam<SelectionCase>
{
};

QByteArray recordJson(const QList<QStringList> &entries)
{
    QJsonArray array;
    for (const QStringList &entry : entries) {
        QJsonObject object;
        if (!entry.at(0).isEmpty())
            object.insert(QStringLiteral("BundleName"), entry.at(0));
        if (!entry.at(1).isEmpty())
            object.insert(QStringLiteral("BundleVersion"), entry.at(1));
        array.append(object);
    }
    return QJsonDocument(array).toJson();
}

TEST_P(SelectionScenario, ChosenBundlesAndRecord)
{
    const SelectionCase &c = GetParam();
    TestFolder folder;
    const auto run = resolvedRun(writeManifests(folder, c.bundles));
    const QList<Bundle *> bundles = run->bundles;
    ASSERT_EQ(bundles.size(), c.bundles.size());
    const QString recordPath = folder.filePath(QStringLiteral("record.json"));
    if (c.hasRecord)
        folder.write(QStringLiteral("record.json"), recordJson(c.record));

    QList<qint32> statesBefore;
    for (Bundle *bundle : bundles)
        statesBefore.append(bundle->getState());

    selectVersions(*run, recordPath);

    EXPECT_EQ(positionsIn(run->startList, bundles), c.chosen);
    QStringList written;
    for (const RecordEntry &entry : VersionSelector(recordPath).readRecord(recordPath))
        written.append(entry.name + QLatin1Char('@') + entry.version);
    EXPECT_EQ(written, describe(run->startList));

    QList<qint32> statesAfter;
    for (Bundle *bundle : bundles)
        statesAfter.append(bundle->getState());
    EXPECT_EQ(statesAfter, statesBefore);
}

INSTANTIATE_TEST_SUITE_P(Selection, SelectionScenario, ::testing::ValuesIn(selectionCases));

TEST(Selection, EmptyRecordPathStartsFromCandidatesAndWritesNothing)
{
    TestFolder folder;
    const auto run = resolvedRun(
        writeManifests(folder, { { "A", v1, {} }, { "A", v2, {} }, { "B", v1, {} } }));
    const QStringList before
        = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QStringList currentBefore
        = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    selectVersions(*run, QString());
    EXPECT_EQ(describe(run->startList), QStringList({ "A@2.0.0.0", "B@1.0.0.0" }));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), currentBefore);
}

TEST(Selection, UnwritableRecordLeavesTheSelection)
{
    TestFolder folder;
    const auto run = resolvedRun(writeManifests(folder, { { "A", v1, {} }, { "A", v2, {} } }));
    selectVersions(*run, folder.mkdir(QStringLiteral("record.json")));
    EXPECT_EQ(describe(run->startList), QStringList({ "A@2.0.0.0" }));
}

// The operations one by one, as the literal model spells them out.
TEST(VersionSelectorSteps, ClassifyGatherAccept)
{
    TestFolder folder;
    const auto run = resolvedRun(writeManifests(folder,
                                                { { "A", v1, {} },
                                                  { "A", v2, {} },
                                                  { "B", v2, { { "A", "2" } } },
                                                  { "C", v1, { { "B", "2" } } } }));
    const QList<Bundle *> b = run->bundles;
    LiteralSelector selector;
    const QList<RecordEntry> entries
        = { { "a", "1.0.0.0" }, { "B", "1.0.0.0" }, { "B", "0.1.0.0" } };
    for (Bundle *bundle : b)
        selector.classify(bundle, entries);
    // A 2 has no exact entry but a lower major; B is a candidate once although two entries allow
    // it; C is not recorded at all.
    EXPECT_EQ(selector.selection, QList<Bundle *>({ b.at(0) }));
    EXPECT_EQ(selector.candidates, QList<Bundle *>({ b.at(1), b.at(2), b.at(3) }));

    QList<Bundle *> group { b.at(3) };
    selector.gather(b.at(3), selector.candidates, group);
    EXPECT_EQ(group, QList<Bundle *>({ b.at(3), b.at(2), b.at(1) }));

    // Without conflicts nothing is replaced; the users check alone decides.
    QList<Bundle *> working { b.at(0) };
    EXPECT_FALSE(selector.tryAccept(working, { b.at(1), b.at(2) }));
    EXPECT_EQ(working, QList<Bundle *>({ b.at(0) }));
    EXPECT_TRUE(selector.tryAccept(working, group));
    EXPECT_EQ(working, QList<Bundle *>({ b.at(0), b.at(3), b.at(2), b.at(1) }));
}

// A chain as long as the largest installations: gathering the group and spreading the failure
// must not recurse once per link.
TEST(Selection, LongChainNeedsNoDeepStack)
{
    // Smaller under Wine, where a hundred thousand files in one folder take most of an hour to
    // write and find; ten thousand still need far more than any call stack a recursion could take.
    const int length = underWine() ? 10000 : 100000;
    QList<BundleSpec> specs;
    for (int i = 0; i < length; ++i) {
        BundleSpec spec { QStringLiteral("N%1").arg(i), v1, {} };
        if (i + 1 < length)
            spec.dependencies.append({ QStringLiteral("N%1").arg(i + 1), QStringLiteral("1") });
        specs.append(spec);
    }
    specs.append({ QStringLiteral("N0"), v2, {} }); // makes the names conflict
    specs.append({ QStringLiteral("F%1").arg(0),
                   v1,
                   { { QStringLiteral("N0"), "1" }, { "Missing", "1" } } });
    TestFolder folder;
    const auto run = resolvedRun(writeManifests(folder, specs));
    ASSERT_EQ(run->bundles.size(), length + 2);
    EXPECT_EQ(run->resolvedBundles.size(), length + 1);
    selectVersions(*run, QString());
    // The whole chain is one group, refused: its head is used by the Unresolved bundle F0. The
    // other N0 stands alone and is added.
    EXPECT_EQ(describe(run->startList), QStringList({ "N0@2.0.0.0" }));
}

} // namespace
