#include "Bundle.h"
#include "BundleFixtures.h"
#include "LiteralModel.h"
#include "StartRun.h"
#include "VersionSelector.h"

#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// Small pools, so that names (with their case variants) collide, dependencies find several or no
// candidates, bundles depend on themselves, and record entries hit and miss.
const char *const names[] = { "a", "A", "b", "B", "core", "Core", "x" };
// Drawn now and then: names longer than a few characters that differ only near their ends, and
// non-ASCII names whose lower-case forms meet ASCII ones ("\u212A" KELVIN SIGN lowers to "k") or
// are longer than the names themselves ("\u0130" lowers to "i" and a combining dot).
const char *const rareNames[] = { "Component.Long",     "COMPONENT.LONG",
                                  "Component.Lonh",     "Component.Long.Name",
                                  "Stra\u00dfe",        "STRASSE",
                                  "\u212Aey",           "Key",
                                  "\u0130stanbul.Core", "i\u0307stanbul.core" };
const char *const missingNames[] = { "missing", "Core2" };
const char *const versions[] = { "1.0.0.0", "1.5.0.0", "2.0.0.0", "2.1.0.0", "0.1.0.0",
                                 "~.1.0.0", "...",     "1..2.3",  "3.0.0.0", "02.0.0.0" };
const char *const patterns[]
    = { "~.~.~.~", "1", "2", "1.9.9.9", "~.~.~", "", "0.0.0.0", "3", "02.x" };
const char *const kinds[] = { "Required", "Optional", "optional", "whatever", nullptr };

template<typename T, size_t N> const T &pick(std::mt19937 &random, const T (&pool)[N])
{
    return pool[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

int roll(std::mt19937 &random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

// Names that only a full lower-casing compares rightly: letters beyond ASCII (the Kelvin sign
// lowers to an ASCII "k", the dotted capital I to two units), the characters next to "A" and
// "Z" that a sloppy ASCII fold would merge, lengths around the four units folded at once, and
// capitals that Qt 5.15 leaves as they are (U+2C2F, U+10570) next to the later small letters
// that Qt 6 lowers them to.
const char *const foldingNames[] = { "\xC3\x84pfel",
                                     "\xC3\xA4PFEL",
                                     "\xE2\x84\xAA",
                                     "k",
                                     "K",
                                     "\xC4\xB0stanbul",
                                     "i\xCC\x87stanbul",
                                     "istanbul",
                                     "stra\xC3\x9F"
                                     "e",
                                     "STRASSE",
                                     "\xCE\xA3\xCE\xA3",
                                     "\xCF\x83\xCF\x82",
                                     "\xCF\x83\xCF\x83",
                                     "x@",
                                     "x`",
                                     "X[",
                                     "x{",
                                     "Abcdefghi",
                                     "abcdefghI",
                                     "ABCDEFGH",
                                     "abcdefgh",
                                     "Core.\xC3\x84",
                                     "cORE.\xC3\xA4",
                                     "\xE2\xB0\xAF.a",
                                     "\xE2\xB1\x9F.a",
                                     "\xF0\x90\x95\xB0.b",
                                     "\xF0\x90\x96\x97.b" };

QString pickName(std::mt19937 &random)
{
    return roll(random, 0, 5) ? QString::fromLatin1(pick(random, names))
                              : QString::fromUtf8(pick(random, rareNames));
}

QString pickFoldingName(std::mt19937 &random)
{
    return QString::fromUtf8(pick(random, foldingNames));
}

template<typename PickName>
QList<BundleSpec> generateBundles(std::mt19937 &random, PickName pickName)
{
    QList<BundleSpec> specs;
    const int count = roll(random, 0, 14);
    for (int i = 0; i < count; ++i) {
        BundleSpec spec { pickName(random), QString::fromLatin1(pick(random, versions)), {} };
        const int dependencies = roll(random, 0, 2);
        for (int d = 0; d < dependencies; ++d) {
            const bool missing = roll(random, 0, 15) == 0;
            QStringList dependency { missing ? QString::fromLatin1(pick(random, missingNames))
                                             : pickName(random),
                                     QString::fromLatin1(pick(random, patterns)) };
            if (const char *kind = pick(random, kinds))
                dependency.append(QString::fromLatin1(kind));
            spec.dependencies.append(dependency);
        }
        specs.append(spec);
    }
    return specs;
}

// Raw record text, malformed elements included. Most entries name an installed bundle (in some
// case variant) with its own or another version, so that exact hits, lower and higher majors and
// bundles that are both chosen and candidates all occur.
QByteArray generateRecord(std::mt19937 &random, const QList<BundleSpec> &specs)
{
    QByteArray text = "[";
    const int count = roll(random, 0, 8);
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ",";
        QByteArray name = pickName(random).toUtf8();
        QByteArray version = roll(random, 0, 5) ? pick(random, versions) : "9.0.0.0";
        if (!specs.isEmpty() && roll(random, 0, 2)) {
            const BundleSpec &spec = specs.at(roll(random, 0, specs.size() - 1));
            switch (roll(random, 0, 2)) {
            case 0:
                name = spec.name.toUtf8();
                break;
            case 1:
                name = spec.name.toUpper().toUtf8();
                break;
            default:
                name = spec.name.toLower().toUtf8();
            }
            if (roll(random, 0, 1))
                version = spec.version.toUtf8();
        }
        switch (roll(random, 0, 9)) {
        case 0:
            text += "7";
            break;
        case 1:
            text += "{\"BundleName\": \"" + name + "\"}";
            break;
        default:
            text += "{\"BundleName\": \"" + name + "\", \"BundleVersion\": \"" + version + "\"}";
        }
    }
    return text + "]";
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// Everything the two runs left: states and the four link lists of every bundle, the resolved
// list, the start list and the record file.
void expectSameOutcome(const StartRun &run, const QList<Bundle *> &literalBundles,
                       const QList<Bundle *> &literalResolved, const QList<Bundle *> &literalStart,
                       const QString &indexedRecord, const QString &literalRecord)
{
    const QList<Bundle *> indexed = run.bundles;
    ASSERT_EQ(indexed.size(), literalBundles.size());
    for (int i = 0; i < indexed.size(); ++i) {
        Bundle *mine = indexed.at(i);
        Bundle *reference = literalBundles.at(i);
        ASSERT_EQ(mine->getState(), reference->getState()) << "bundle " << i;
        ASSERT_EQ(positionsIn(mine->getDependsOn(), indexed),
                  positionsIn(reference->getDependsOn(), literalBundles));
        ASSERT_EQ(positionsIn(mine->getUsedBy(), indexed),
                  positionsIn(reference->getUsedBy(), literalBundles));
        ASSERT_EQ(positionsIn(mine->getRequiredBundles(), indexed),
                  positionsIn(reference->getRequiredBundles(), literalBundles));
        ASSERT_EQ(positionsIn(mine->getRequiredBy(), indexed),
                  positionsIn(reference->getRequiredBy(), literalBundles));
    }
    ASSERT_EQ(positionsIn(run.resolvedBundles, indexed),
              positionsIn(literalResolved, literalBundles));
    ASSERT_EQ(positionsIn(run.startList, indexed), positionsIn(literalStart, literalBundles));
    if (!indexedRecord.isEmpty())
        ASSERT_EQ(fileBytes(indexedRecord), fileBytes(literalRecord));
}

// How often the ordering comparisons met a cycle, and an order of more than one level.
struct OrderedRuns
{
    int cyclic = 0;
    int layered = 0;
};

// Orders the run's start list and compares the cycle check and the order with the plain list
// passes run on the same bundles, before the ordering.
void expectLiteralOrder(StartRun &run, OrderedRuns &runs)
{
    const QList<Bundle *> resolved = run.resolvedBundles;
    const QList<Bundle *> chosen = run.startList;
    const bool acyclic = literalAcyclic(resolved);
    const QList<Bundle *> expected = literalOrder(resolved, chosen);
    orderStartList(run);
    ASSERT_EQ(!run.requiredCycle, acyclic);
    ASSERT_EQ(run.startList, expected);
    runs.cyclic += acyclic ? 0 : 1;
    bool layered = false;
    for (Bundle *bundle : expected)
        layered = layered || !bundle->getRequiredBundles().isEmpty();
    runs.layered += layered ? 1 : 0;
}

// The selector's conflicts: every name that two or more of the resolved bundles carry exactly,
// with those bundles in list order.
void expectLiteralConflicts(const QList<Bundle *> &resolved)
{
    QMap<QString, QList<Bundle *>> nameGroups;
    for (Bundle *bundle : resolved)
        nameGroups[bundle->getName()].append(bundle);
    QMap<QString, QList<Bundle *>> expected;
    for (auto it = nameGroups.cbegin(); it != nameGroups.cend(); ++it) {
        if (it.value().size() >= 2)
            expected.insert(it.key(), it.value());
    }
    // The selection notes in the facts each bundle whose name another resolved bundle carries;
    // gathered by name in list order, they give the conflicts it found.
    qint32 lastPosition = -1;
    for (Bundle *bundle : resolved)
        lastPosition = qMax(lastPosition, bundle->getPosition());
    StartFacts facts;
    facts.resize(lastPosition + 1);
    StartStage::selectVersions(resolved, QString(), SelectionOptions(), &facts);
    QMap<QString, QList<Bundle *>> conflicts;
    for (Bundle *bundle : resolved) {
        const BundleFacts *fact = facts.of(bundle);
        if (fact && (fact->flags & NameShared))
            conflicts[bundle->getName()].append(bundle);
    }
    EXPECT_EQ(conflicts, expected);
}

// The indexed resolution and selection give exactly the states, links, lists and record file
// that the plain list scans give, on many generated bundle sets. Every fifth set also runs the
// stages again over the same manifests, as the next start of the installation would: new
// bundles, with the record the first run wrote as the starting point.
TEST(Equivalence, IndexedEqualsLiteralLoops)
{
    int conflictingRuns = 0;
    int replacingRuns = 0;
    OrderedRuns orderedRuns;
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const QList<BundleSpec> specs = generateBundles(random, pickName);
        TestFolder folder;
        const QStringList paths = writeManifests(folder, specs);

        const int recordKind = roll(random, 0, 3); // 0: no path, 1: no file, else a record
        QString indexedRecord;
        QString literalRecord;
        if (recordKind > 0) {
            indexedRecord = folder.filePath(QStringLiteral("indexed.json"));
            literalRecord = folder.filePath(QStringLiteral("literal.json"));
        }
        if (recordKind > 1) {
            const QByteArray record = generateRecord(random, specs);
            folder.write(QStringLiteral("indexed.json"), record);
            folder.write(QStringLiteral("literal.json"), record);
        }

        const auto run = resolvedRun(paths);
        selectVersions(*run, indexedRecord);

        LoadedBundles literal(paths);
        const QList<Bundle *> literalResolved = literalResolve(literal.list);
        const QList<Bundle *> literalStart = literalSelect(literalRecord, literalResolved);
        ASSERT_NO_FATAL_FAILURE(expectSameOutcome(*run, literal.list, literalResolved, literalStart,
                                                  indexedRecord, literalRecord));
        expectLiteralConflicts(run->resolvedBundles);

        // Ordering on the run's own bundles: within a level the order is by position.
        ASSERT_NO_FATAL_FAILURE(expectLiteralOrder(*run, orderedRuns));

        QSet<QString> seen;
        bool conflict = false;
        for (Bundle *bundle : literalResolved) {
            conflict = conflict || seen.contains(bundle->getName());
            seen.insert(bundle->getName());
        }
        conflictingRuns += conflict ? 1 : 0;
        replacingRuns += conflict && literalStart.size() < literalResolved.size() ? 1 : 0;

        if (seed % 5 != 0)
            continue;
        const auto next = resolvedRun(paths);
        selectVersions(*next, indexedRecord);

        LoadedBundles literalAgain(paths);
        const QList<Bundle *> literalResolvedAgain = literalResolve(literalAgain.list);
        const QList<Bundle *> literalStartAgain
            = literalSelect(literalRecord, literalResolvedAgain);
        ASSERT_NO_FATAL_FAILURE(expectSameOutcome(*next, literalAgain.list, literalResolvedAgain,
                                                  literalStartAgain, indexedRecord, literalRecord));
        ASSERT_NO_FATAL_FAILURE(expectLiteralOrder(*next, orderedRuns));
        expectLiteralConflicts(next->resolvedBundles);
    }
    // The generator must reach the interesting regime often, or the comparison proves little.
    EXPECT_GT(conflictingRuns, 400);
    EXPECT_GT(replacingRuns, 250);
    EXPECT_GT(orderedRuns.cyclic, 150);
    EXPECT_GT(orderedRuns.layered, 150);
}

// The same comparison on names whose lower-case forms need more than ASCII folding: bundles
// that match by lowerCase() must link, and nothing else may.
TEST(Equivalence, NamesCompareAsTheirLowerCaseForms)
{
    int linkedAcrossSpellings = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const QList<BundleSpec> specs = generateBundles(random, pickFoldingName);
        TestFolder folder;
        const QStringList paths = writeManifests(folder, specs);

        const auto run = resolvedRun(paths);
        selectVersions(*run, QString());
        LoadedBundles literal(paths);
        const QList<Bundle *> literalResolved = literalResolve(literal.list);
        const QList<Bundle *> literalStart = literalSelect(QString(), literalResolved);
        ASSERT_NO_FATAL_FAILURE(expectSameOutcome(*run, literal.list, literalResolved, literalStart,
                                                  QString(), QString()));

        for (Bundle *bundle : qAsConst(literal.list)) {
            for (Bundle *target : bundle->getDependsOn())
                linkedAcrossSpellings += target->getName() != bundle->getName() ? 1 : 0;
        }
    }
    EXPECT_GT(linkedAcrossSpellings, 100);
}

// Ordering alone, on links that no manifest set gives: the resolved and the start lists are
// drawn independently from the linked bundles (repeats, bundles in only one list, required
// bundles in neither), so that cycles outside the start list, counts that never reach zero and
// skipped links all occur. Links point mostly to earlier bundles, so that many sets are acyclic.
TEST(Equivalence, OrderingEqualsLiteralLevels)
{
    int layered = 0;
    int leftOut = 0;
    for (unsigned seed = 1; seed <= 10000; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        std::vector<std::unique_ptr<Bundle>> owned;
        const int count = roll(random, 1, 12);
        // Positions as starts give them, and some shared (or none, -1), which the place in the
        // start list then decides.
        for (int i = 0; i < count; ++i) {
            owned.push_back(std::make_unique<Bundle>());
            owned.back()->setPosition(roll(random, 0, 3) == 0 ? roll(random, -1, count)
                                                              : count - i);
        }
        for (int link = roll(random, 0, 2 * count); link > 0; --link) {
            const int from = roll(random, 0, count - 1);
            int to = 0;
            if (roll(random, 0, 15) == 0)
                to = roll(random, 0, count - 1);
            else if (from > 0)
                to = roll(random, 0, from - 1);
            else
                continue;
            owned[from]->linkTo(owned[to].get(), roll(random, 0, 3) == 0 ? Optional : Required);
        }
        QList<Bundle *> resolved;
        QList<Bundle *> start;
        for (int i = 0; i < count; ++i) {
            if (roll(random, 0, 5) != 0)
                resolved.append(owned[i].get());
        }
        for (int n = roll(random, 0, count + 2); n > 0; --n)
            start.append(owned[roll(random, 0, count - 1)].get());
        if (roll(random, 0, 1))
            std::shuffle(resolved.begin(), resolved.end(), random);

        const StartOrder result = StartStage::order(resolved, start, nullptr);
        const bool acyclic = literalAcyclic(resolved);
        ASSERT_EQ(!result.cycle, acyclic);
        const QList<Bundle *> expected = literalOrder(resolved, start);
        if (acyclic) {
            QMap<Bundle *, qint32> counts;
            for (Bundle *bundle : start)
                counts.insert(bundle, bundle->getRequiredBundles().size());
            QList<Bundle *> levels;
            literalEmitReadyLevels(counts, levels, start);
            ASSERT_EQ(levels, expected);
            leftOut += counts.isEmpty() ? 0 : 1;
        }
        ASSERT_EQ(result.order, expected);
        bool deep = false;
        for (Bundle *bundle : expected)
            deep = deep || !bundle->getRequiredBundles().isEmpty();
        layered += deep ? 1 : 0;
    }
    EXPECT_GT(layered, 1500);
    EXPECT_GT(leftOut, 2000);
}

// Conflict lists far longer than the generated sets reach: thousands of versions of one name,
// each newer one replacing the one before, so that the first chosen version of the name lies
// ever further along its list. A second name in a few versions, some recorded, some used by a
// newer version of the first, keeps refusals and record hits in the run.
TEST(Equivalence, LongConflictListsEqualLiteralLoops)
{
    const int versionCount = 4500;
    QList<BundleSpec> specs;
    for (int i = 0; i < versionCount; ++i) {
        BundleSpec spec { QStringLiteral("Long.Name"), QStringLiteral("%1.0.0.0").arg(i), {} };
        if (i % 1000 == 999)
            spec.dependencies.append({ QStringLiteral("other"), QString::number(i / 1000) });
        specs.append(spec);
        if (i % 900 == 0)
            specs.append({ QStringLiteral("Other"), QStringLiteral("%1.0.0.0").arg(i / 900), {} });
    }
    TestFolder folder;
    const QStringList paths = writeManifests(folder, specs);
    const QByteArray record = "[{\"BundleName\": \"OTHER\", \"BundleVersion\": \"2.0.0.0\"},"
                              " {\"BundleName\": \"long.name\", \"BundleVersion\": \"10.0.0.0\"}]";
    folder.write(QStringLiteral("indexed.json"), record);
    folder.write(QStringLiteral("literal.json"), record);
    const QString indexedRecord = folder.filePath(QStringLiteral("indexed.json"));
    const QString literalRecord = folder.filePath(QStringLiteral("literal.json"));

    const auto run = resolvedRun(paths);
    selectVersions(*run, indexedRecord);

    LoadedBundles literal(paths);
    const QList<Bundle *> literalResolved = literalResolve(literal.list);
    const QList<Bundle *> literalStart = literalSelect(literalRecord, literalResolved);
    ASSERT_NO_FATAL_FAILURE(expectSameOutcome(*run, literal.list, literalResolved, literalStart,
                                              indexedRecord, literalRecord));
    EXPECT_LT(literalStart.size(), 20);
}

} // namespace
