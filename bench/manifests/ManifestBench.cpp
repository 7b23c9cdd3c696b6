/*
 * Times finding and reading manifests over generated installations of 10000 and 100000 bundles.
 * Each benchmark gets its installation from installation(), which writes it outside the timed loop
 * on first use and hands the same one to later benchmarks. The manifest paths found at that point
 * are both the input of the reading benchmarks and the count that results are checked against.
 */
#include "Bundle.h"
#include "FrameWork.h"
#include "ManifestCipher.h"
#include "StartRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// An installation of `count` bundles, each in a folder of its own with its manifest and library,
// a hundred bundle folders per group folder. Built once per size and kept for the run.
struct Installation
{
    // Removes the whole tree when the cache is destroyed at program exit.
    QTemporaryDir dir;
    QStringList manifests;
};

Installation &installation(int count, bool encrypted)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<Installation>> cache;
    // A new key gets an empty pointer here, which the code below fills. The entries live on the
    // heap, so returned references stay valid as the map grows.
    auto &slot = cache[{ count, encrypted }];
    if (slot)
        return *slot;
    slot.reset(new Installation);
    const QString key = manifestKey();
    for (int i = 0; i < count; ++i) {
        // Bundle 250 goes to g0002/Bundle250.
        const QString folder = QStringLiteral("%1/g%2/Bundle%3")
                                   .arg(slot->dir.path())
                                   .arg(i / 100, 4, 10, QLatin1Char('0'))
                                   .arg(i);
        QDir().mkpath(folder);
        QJsonObject object {
            { QStringLiteral("Bundle Name"), QStringLiteral("Bundle%1").arg(i) },
            { QStringLiteral("Bundle Version"), QStringLiteral("1.0.%1.0").arg(i % 7) },
            { QStringLiteral("BundleType"), QStringLiteral("initialize") },
            { QStringLiteral("LoadDLL"), QJsonArray { QStringLiteral("bundle.dll") } }
        };
        // Every bundle but the first depends on the one before it, so the installation forms one
        // long dependency chain.
        if (i > 0)
            object.insert(
                QStringLiteral("Dependencise"),
                QJsonArray { QJsonObject {
                    { QStringLiteral("Bundle Name"), QStringLiteral("Bundle%1").arg(i - 1) },
                    { QStringLiteral("Bundle Version"), QStringLiteral("1.~.~.~") },
                    { QStringLiteral("type"), QStringLiteral("Required") } } });
        QByteArray bytes = QJsonDocument(object).toJson();
        if (encrypted)
            bytes = encryptManifestText(QString::fromUtf8(bytes), key).toUtf8();
        QFile manifest(folder + QStringLiteral("/bundle.manifest"));
        manifest.open(QIODevice::WriteOnly);
        manifest.write(bytes);
        QFile library(folder + QStringLiteral("/bundle.dll"));
        // Opening for writing is enough to create the library, as an empty file.
        library.open(QIODevice::WriteOnly);
    }
    FrameWork framework;
    framework.addBundleFolders({ slot->dir.path() });
    slot->manifests = framework.findManifests();
    return *slot;
}

void findManifests(benchmark::State &state)
{
    Installation &install = installation(int(state.range(0)), false);
    for (auto _ : state) {
        // A new object for each pass, so that nothing it holds carries over from the last one.
        FrameWork framework;
        framework.addBundleFolders({ install.dir.path() });
        if (framework.findManifests().size() != install.manifests.size())
            state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void loadBundles(benchmark::State &state, bool encrypted)
{
    Installation &install = installation(int(state.range(0)), encrypted);
    for (auto _ : state) {
        StartOptions options;
        options.reach = StartReach::Read;
        // A lost bundle fails the run, which would otherwise show a time for less work. The result
        // is a temporary, so destroying it is timed too.
        if (runStart(install.manifests, QString(), {}, options).bundles.size()
            != install.manifests.size())
            state.SkipWithError("bundles lost");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void loadPlain(benchmark::State &state)
{
    loadBundles(state, false);
}

void loadEncrypted(benchmark::State &state)
{
    loadBundles(state, true);
}

// The floor: open, read and close every manifest, nothing else.
void readFilesOnly(benchmark::State &state)
{
    // The plain manifests, the same files loadPlain reads.
    Installation &install = installation(int(state.range(0)), false);
    for (auto _ : state) {
        qint64 total = 0;
        for (const QString &path : install.manifests) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                total += file.readAll().size();
        }
        // Uses the sum, so the compiler cannot discard it.
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

// Benchmarks run in this order: findManifests builds the plain installations, the next two reuse
// them, and loadEncrypted builds its own.
BENCHMARK(findManifests)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(readFilesOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(loadPlain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(loadEncrypted)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
