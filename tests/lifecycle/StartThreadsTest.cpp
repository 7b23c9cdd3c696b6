#include "Bundle.h"
#include "BundleFixtures.h"
#include "OneProcessor.h"
#include "StartRun.h"

#include <QFile>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstring>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// An installation large enough for resolution and selection to run on several threads: names in
// one to three versions of different majors, dependencies on earlier names by any, major and
// full pattern, some of them Required, a few on names nobody installs, and a record that names
// some versions, some of them in another case.
QList<BundleSpec> manyBundles(int count)
{
    QList<BundleSpec> specs;
    for (int i = 0; i < count; ++i) {
        const int name = i / 2 - (i % 7 == 0 ? 1 : 0);
        BundleSpec spec { QStringLiteral("Name.%1").arg(qMax(name, 0)),
                          QStringLiteral("%1.%2.0.0").arg(i % 3 + 1).arg(i % 11),
                          {} };
        for (int d = 0; d < i % 4 && name > 0; ++d) {
            const int target = (name * 7 + d * 13) % name;
            const QString pattern = d == 0 ? QStringLiteral("~.~.~.~")
                : d == 1                   ? QString::number(i % 3 + 1)
                                           : QStringLiteral("%1.%2.0.0").arg(i % 3 + 1).arg(i % 11);
            spec.dependencies.append(
                { i % 97 == 0 ? QStringLiteral("Missing.%1").arg(target)
                              : QStringLiteral("name.%1").arg(target),
                  pattern, d % 2 ? QStringLiteral("Optional") : QStringLiteral("Required") });
        }
        specs.append(spec);
    }
    return specs;
}

QByteArray recordFor(const QList<BundleSpec> &specs)
{
    QByteArray text = "[";
    for (int i = 0; i < specs.size(); i += 5) {
        const BundleSpec &spec = specs.at(i);
        text += (i ? ",\n" : "") + QByteArray("{\"BundleName\": \"")
            + (i % 3 ? spec.name : spec.name.toUpper()).toUtf8() + "\", \"BundleVersion\": \""
            + spec.version.toUtf8() + "\"}";
    }
    return text + "]";
}

struct Outcome
{
    QList<int> states;
    QList<QList<int>> links; // per bundle: dependsOn, then -2, then usedBy
    QList<int> resolved;
    QList<int> started;
    QByteArray facts;
    QByteArray record;
};

Outcome startOnce(const QStringList &paths, const QString &record, const QByteArray &recordText)
{
    QFile file(record);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(recordText);
    file.close();
    StartOptions options;
    options.reach = StartReach::Order;
    options.selection.keepRecordEntries = true;
    const StartRun run = runStart(paths, record, {}, options);
    Outcome outcome;
    for (Bundle *bundle : run.bundles) {
        outcome.states.append(bundle->getState());
        QList<int> links = positionsIn(bundle->getDependsOn(), run.bundles);
        links.append(-2);
        links.append(positionsIn(bundle->getUsedBy(), run.bundles));
        outcome.links.append(links);
    }
    outcome.resolved = positionsIn(run.resolvedBundles, run.bundles);
    outcome.started = positionsIn(run.startList, run.bundles);
    for (int i = 0; i < run.facts.size(); ++i)
        outcome.facts.append(reinterpret_cast<const char *>(&run.facts.at(i)),
                             int(sizeof(BundleFacts)));
    EXPECT_EQ(run.recordEntries.size(), recordText.count("BundleName"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    outcome.record = file.readAll();
    return outcome;
}

// The stages after reading spread their work over threads on large installations; what they
// decide must be what one thread decides, bundle by bundle, down to the facts and the record.
TEST(StartThreads, ThreadsChangeNoResult)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "one processor: the stages run on one thread anyway";
    const QList<BundleSpec> specs = manyBundles(26000);
    TestFolder folder;
    const QStringList paths = writeManifests(folder, specs);
    const QString record = folder.filePath(QStringLiteral("record.json"));
    const QByteArray recordText = recordFor(specs);

    const Outcome threaded = startOnce(paths, record, recordText);
    Outcome alone;
    ASSERT_TRUE(onOneProcessor([&] { alone = startOnce(paths, record, recordText); }));

    EXPECT_EQ(threaded.states, alone.states);
    EXPECT_EQ(threaded.resolved, alone.resolved);
    EXPECT_EQ(threaded.started, alone.started);
    EXPECT_TRUE(threaded.facts == alone.facts);
    EXPECT_TRUE(threaded.record == alone.record);
    for (int i = 0; i < threaded.links.size(); ++i)
        ASSERT_EQ(threaded.links.at(i), alone.links.at(i)) << "bundle " << i;
    // The installation must reach what the threads are there for: selection spreads its work
    // from 16,384 resolved bundles on.
    EXPECT_GT(alone.resolved.size(), 16384);
    EXPECT_LT(alone.resolved.size(), paths.size());
    EXPECT_LT(alone.started.size(), alone.resolved.size());
    EXPECT_GT(alone.started.size(), 5000);
}
#else
TEST(StartThreads, ThreadsChangeNoResult)
{
    GTEST_SKIP() << "the processors are narrowed through the affinity mask, which is Linux's";
}
#endif

} // namespace
