// What the stages of a start record about each bundle: the facts a tool turns into words.

#include "StartFacts.h"
#include "Bundle.h"
#include "BundleFixtures.h"
#include "BundleManager.h"
#include "ManifestReader.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString v1 = QStringLiteral("1.0.0.0");
const QString v2 = QStringLiteral("2.0.0.0");
const QString any = QStringLiteral("~.~.~.~");
const QString major1 = QStringLiteral("1.~.~.~");
const QString major2 = QStringLiteral("2.~.~.~");

// Differs from -1, which a row uses to expect that there is no cause.
constexpr int anyCause = -2; // the cause is not compared

// The facts expected for one bundle, by its place in the manifest list.
struct Expected
{
    int bundle;
    ResolutionFact resolution;
    SelectionFact selection;
    OrderingFact ordering;
    // What the number counts depends on the fact. For MissingDependency it is an index into the
    // bundle's own dependencies: with B, X and Y, where only B exists, it is 1 for X. For
    // ThroughUnresolved, Replaced and RequiresLeftOut it is the position of another bundle: the
    // failed one, the newer version, or the one left out.
    int cause;
    int other;
    quint8 flags; // every one of these flags is set
};

// The first entry of expected also decides whether the cycle checks run, so the list must not be
// empty. A cycle row has to list a member of the cycle first and have members at positions 0 and
// 1, whose causes are compared.
struct FactsCase
{
    const char *title;
    QList<BundleSpec> bundles;
    QList<QStringList> record; // {name, version}; none: no record
    QList<Expected> expected; // every other bundle has no facts beyond flags
};

using R = ResolutionFact;
using S = SelectionFact;
using O = OrderingFact;

QList<FactsCase> factsCases()
{
    return {
        { "the first dependency that found no bundle",
          { { "A", v1, { { "B", any }, { "X", any }, { "Y", any } } }, { "B", v1, {} } },
          {},
          { { 0, R::MissingDependency, S::None, O::None, 1, -1, 0 },
            { 1, R::None, S::None, O::None, -1, -1, Chosen } } },
        { "the bundle through which a failure reached each user",
          { { "A", v1, { { "X", any } } },
            { "B", v1, { { "A", any } } },
            { "C", v1, { { "B", any } } },
            { "D", v1, { { "C", any }, { "A", any } } } },
          {},
          { { 0, R::MissingDependency, S::None, O::None, 0, -1, 0 },
            { 1, R::ThroughUnresolved, S::None, O::None, 0, -1, 0 },
            { 2, R::ThroughUnresolved, S::None, O::None, 1, -1, 0 },
            // Reached from A first (breadth first), though linked to C first.
            { 3, R::ThroughUnresolved, S::None, O::None, 0, -1, 0 } } },
        { "a newer version replaces the recorded one",
          { { "A", v1, {} }, { "A", v2, {} } },
          { { "A", v1 } },
          { { 0, R::None, S::Replaced, O::None, 1, -1, ChosenFromRecord | NameShared },
            { 1, R::None, S::InGroup, O::None, -1, -1, Chosen | NameShared } } },
        { "the record keeps only a higher major",
          { { "A", v1, {} }, { "A", v2, {} } },
          { { "A", v2 } },
          { { 0, R::None, S::HigherMajorRecorded, O::None, -1, -1, NameShared },
            { 1, R::None, S::FromRecord, O::None, -1, -1,
              Chosen | ChosenFromRecord | NameShared } } },
        { "a group refused for a user that is neither chosen nor in it",
          { { "A", v1, {} }, { "A", v2, {} }, { "Z", v1, { { "A", major2 }, { "Mailer", any } } } },
          { { "A", v1 } },
          { { 0, R::None, S::FromRecord, O::None, -1, -1, Chosen | ChosenFromRecord | NameShared },
            { 1, R::None, S::RefusedForUser, O::None, 1, 2, SoleMember | NameShared },
            { 2, R::MissingDependency, S::None, O::None, 1, -1, 0 } } },
        { "a group refused for the user of a bundle it would replace",
          { { "A", v1, {} }, { "A", v2, {} }, { "User", v1, { { "A", major1 } } } },
          { { "A", v1 }, { "User", v1 } },
          { { 0, R::None, S::FromRecord, O::None, -1, -1, Chosen | ChosenFromRecord | NameShared },
            { 1, R::None, S::RefusedForReplaced, O::None, 0, 2, SoleMember | NameShared },
            { 2, R::None, S::FromRecord, O::None, -1, -1, Chosen | ChosenFromRecord } } },
        { "left out of the order for a required bundle not chosen, and through it",
          { { "L", v1, {} },
            { "L", v2, {} },
            { "M", v1, { { "L", major1 } } },
            { "N", v1, { { "M", any } } } },
          { { "M", v1 }, { "N", v1 }, { "L", v2 } },
          { { 0, R::None, S::HigherMajorRecorded, O::None, -1, -1, NameShared },
            { 1, R::None, S::FromRecord, O::None, -1, -1, Chosen | ChosenFromRecord | NameShared },
            { 2, R::None, S::FromRecord, O::RequiresUnchosen, 0, -1, Chosen },
            { 3, R::None, S::FromRecord, O::RequiresLeftOut, 2, -1, Chosen } } },
        { "the members of a Required cycle",
          { { "C", v1, { { "D", any } } }, { "D", v1, { { "C", any } } }, { "E", v1, {} } },
          {},
          { { 0, R::None, S::None, O::InCycle, anyCause, -1, Chosen },
            { 1, R::None, S::None, O::InCycle, anyCause, -1, Chosen },
            { 2, R::None, S::None, O::None, -1, -1, Chosen } } },
    };
}

class StartFactsTest : public ::testing::TestWithParam<int>
{
};

TEST_P(StartFactsTest, SayWhyEachBundleEndedAsItDid)
{
    // Must be a copy: at() returns a reference into the temporary list, which is gone at the end
    // of the statement.
    const FactsCase c = factsCases().at(GetParam());
    SCOPED_TRACE(c.title);
    TestFolder folder;
    const QStringList paths = writeManifests(folder, c.bundles);
    QString record;
    if (!c.record.isEmpty()) {
        // Names and versions go into the JSON text unescaped, so a row's record must not contain
        // quotes or backslashes. Without record entries no file is written and the path stays
        // empty.
        QByteArray bytes = "[";
        for (int i = 0; i < c.record.size(); ++i)
            bytes += QStringLiteral("%1{\"BundleName\": \"%2\", \"BundleVersion\": \"%3\"}")
                         .arg(i ? QStringLiteral(", ") : QString(), c.record.at(i).at(0),
                              c.record.at(i).at(1))
                         .toUtf8();
        record = folder.write(QStringLiteral("record.json"), bytes + "]");
    }
    // Read before the start, so that the comparison at the end notices any write. If this read
    // fails, the empty result cannot match the record, which holds at least its brackets.
    const QByteArray recordBefore = record.isEmpty() ? QByteArray() : [&record] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    StartOptions options;
    options.reach = StartReach::Order;
    options.selection.writeRecord = false;
    options.keepInvalidBundles = true;
    const StartRun run = runStart(paths, record, {}, options);

    const StartFacts &facts = run.facts;
    ASSERT_EQ(facts.size(), paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        // A bundle the row does not list is checked as well: it must have no fact in the three
        // stages, and no cause or other.
        Expected expected { i, R::None, S::None, O::None, -1, -1, 0 };
        for (const Expected &listed : c.expected) {
            if (listed.bundle == i)
                expected = listed;
        }
        const BundleFacts &fact = facts.at(i);
        EXPECT_EQ(int(fact.resolution), int(expected.resolution));
        EXPECT_EQ(int(fact.selection), int(expected.selection));
        EXPECT_EQ(int(fact.ordering), int(expected.ordering));
        if (expected.cause != anyCause)
            EXPECT_EQ(fact.cause, expected.cause);
        EXPECT_EQ(fact.other, expected.other);
        // Works one way only: flags the row leaves out may still be set, so a 0 here proves
        // nothing about Chosen or the rest. NameShared alone is compared both ways, below.
        EXPECT_EQ(fact.flags & expected.flags, expected.flags);
        // Only where another resolved bundle carries the very name.
        EXPECT_EQ(fact.flags & NameShared, expected.flags & NameShared);
    }
    // The row leaves the cause open for cycle members; what counts is that both members of the one
    // cycle record the same value.
    if (c.expected.first().ordering == O::InCycle) {
        EXPECT_TRUE(run.requiredCycle);
        EXPECT_EQ(facts.at(0).cause, facts.at(1).cause);
    }
    if (!record.isEmpty()) {
        // A dry run reads the record and never writes it.
        EXPECT_EQ(run.recordOutcome, RecordOutcome::ReadOnly);
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), recordBefore);
    }
}

// Range leaves out its end, so the indexes run from 0 to the last row and a new row needs no
// change here. The call runs during static initialisation, which is why the strings the rows use
// are defined above it.
INSTANTIATE_TEST_SUITE_P(Kinds, StartFactsTest, ::testing::Range(0, int(factsCases().size())));

// Activation keeps the loader's words for each library that did not load, by position.
TEST(StartFactsLoading, KeepTheLoadersWordsForEachFailedLibrary)
{
    TestFolder folder;
    const QString path = folder.write(
        QStringLiteral("bundles/a.manifest"),
        manifestJson(QStringLiteral("A"), v1, QStringLiteral("onlyLoad"),
                     { QStringLiteral("missing-one.so"), QStringLiteral("missing-two.so") }));
    BundleManager manager(nullptr, nullptr);
    manager.start({ path }, QString(), {});
    // One failure although two libraries are missing, since the first to fail ends the loading of
    // its bundle. The check has to stop the test, because first() needs a list that is not empty.
    ASSERT_EQ(manager.getRun().facts.loadFailures().size(), 1);
    const LoadFailure &failure = manager.getRun().facts.loadFailures().first();
    EXPECT_EQ(failure.position, 0);
    EXPECT_EQ(failure.library, 0); // the first that failed: the others were not tried
    EXPECT_TRUE(failure.error.contains(QLatin1String("missing-one.so")))
        << qPrintable(failure.error);
}

// A host's start deletes the bundle of an invalid manifest as soon as it is read; only a start
// that explains itself keeps them, and both record the same facts for every manifest.
TEST(StartFactsReading, InvalidBundlesAreKeptOnlyWhenAskedFor)
{
    TestFolder folder;
    QStringList paths = writeManifests(folder, { { "A", v1, {} }, { "B", v2, {} } });
    // The second insertion counts the first: the paths become A, broken, missing, B. The two
    // invalid manifests therefore have positions 1 and 2, and B moves to 3.
    paths.insert(1, folder.write(QStringLiteral("bundles/broken.manifest"), QByteArray("{")));
    paths.insert(2, folder.path() + QStringLiteral("/bundles/missing.manifest"));

    StartOptions options;
    options.reach = StartReach::Order;
    const StartRun host = runStart(paths, QString(), {}, options);
    EXPECT_EQ(host.bundles.size(), 2);
    EXPECT_TRUE(host.invalidBundles.isEmpty());

    options.keepInvalidBundles = true;
    const StartRun explained = runStart(paths, QString(), {}, options);
    EXPECT_EQ(explained.bundles.size(), 2);
    ASSERT_EQ(explained.invalidBundles.size(), 2);
    // The position is the place in the list of paths given, not the index among the invalid
    // bundles, which is 0 here.
    EXPECT_EQ(explained.invalidBundles.at(0)->getPosition(), 1);
    EXPECT_EQ(explained.invalidBundles.at(1)->getPosition(), 2);
    EXPECT_EQ(host.facts.size(), explained.facts.size());
}

// What kept a manifest's file from being read is a fact of the start: read again afterwards, the
// file may read well, or give some other reason. A file that was read, valid or not, and one that
// was not there, have none.
TEST(StartFactsReading, SayWhyAFileWasNotRead)
{
    using Cause = FileAccess::ReadFailure::Cause;
    TestFolder folder;
    QStringList paths = writeManifests(folder, { { "A", v1, {} } });
    paths.append(folder.mkdir(QStringLiteral("bundles/folder.manifest")));
    const QString large = folder.filePath(QStringLiteral("bundles/large.manifest"));
    {
        // The block closes the file before the start reads it.
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that must be refused; resize reaches it
        // without writing any content.
        ASSERT_TRUE(file.resize(maximumManifestSize + 1));
    }
    paths.append(large);
    paths.append(folder.write(QStringLiteral("bundles/broken.manifest"), QByteArray("{")));
    paths.append(folder.path() + QStringLiteral("/bundles/missing.manifest"));
    // Row i belongs to path i, so the order must follow the appends above: the valid manifest, the
    // folder, the oversized file, the broken manifest and the missing one.
    const struct
    {
        bool unread;
        Cause cause;
    } expected[] = {
        { false, Cause::None }, { true, Cause::NotRegularFile }, { true, Cause::TooLarge },
        { false, Cause::None }, { false, Cause::None },
    };

    StartOptions options;
    options.reach = StartReach::Order;
    const StartRun run = runStart(paths, QString(), {}, options);
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths.at(i).toStdString());
        const FileAccess::ReadFailure *failure = run.facts.readFailureAt(i);
        // Null means that no failure was recorded, so the pointer itself answers the first column;
        // the cause is compared only where there is one.
        ASSERT_EQ(failure != nullptr, expected[i].unread);
        if (failure)
            EXPECT_EQ(failure->cause, expected[i].cause);
    }
}

} // namespace
