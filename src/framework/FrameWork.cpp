#include "FrameWork.h"

#include "RecordReadAhead.h"
#include "ServiceRegistration.h"

#include <memory>
#include <utility>

FrameWork::FrameWork()
    : sharedMap(new SharedObjectMap)
    , registry(new ServiceRegistration)
{
}

FrameWork::~FrameWork()
{
    if (sharedMap) {
        for (ISharedObject *object : qAsConst(*sharedMap))
            delete object;
        sharedMap->clear();
        delete sharedMap;
        sharedMap = nullptr;
    }
    // The bundles go before the registry they were given; their libraries stay loaded and their
    // activators alive.
    run = StartRun();
    delete registry;
    registry = nullptr;
}

void FrameWork::addBundleFolders(const QStringList &directories)
{
    bundleFolders.append(directories);
}

void FrameWork::start()
{
    start(StartOptions());
}

void FrameWork::start(const StartOptions &options)
{
    if (started)
        return;
    // The record is read from the first, and the manifests while the walk finds them: reading
    // one needs nothing of the walk but its path. The walk ends the reading threads before a
    // listing it must trust.
    StartOptions ahead = options;
    std::unique_ptr<RecordReadAhead> record;
    if (!ahead.selection.recordAhead && ahead.reach >= StartReach::Select) {
        record = std::make_unique<RecordReadAhead>(recordPath, ahead.selection.keepRecordEntries);
        ahead.selection.recordAhead = record.get();
    }
    ManifestStream stream(options.keepManifestNotes);
    const DiscoveryHooks hooks { [&stream](const QString &path) { stream.add(path); },
                                 [&stream] { stream.stopThreads(); } };
    Discovery found = StartStage::discover(bundleFolders, DiscoveryFacts::PathsOnly, &hooks);
    started = true;
    skipped = std::move(found.skipped);
    run = runStart(found.manifestPaths, recordPath, hostActivators, ahead, { registry, sharedMap },
                   &stream);
}

void FrameWork::start(const StartOptions &options, Discovery found)
{
    if (started)
        return;
    started = true;
    skipped = std::move(found.skipped);
    run = runStart(found.manifestPaths, recordPath, hostActivators, options,
                   { registry, sharedMap });
}

void FrameWork::addActivator(IBundleActivator *activator)
{
    hostActivators.append(activator);
}

void FrameWork::setRecordPath(const QString &path)
{
    recordPath = path;
}

QStringList FrameWork::getBundleFolders() const
{
    return bundleFolders;
}

QList<IBundleActivator *> FrameWork::getHostActivators() const
{
    return hostActivators;
}

QString FrameWork::getRecordPath() const
{
    return recordPath;
}

SharedObjectMap *FrameWork::getSharedMap() const
{
    return sharedMap;
}

ServiceRegistration *FrameWork::getRegistry() const
{
    return registry;
}

const StartRun &FrameWork::getRun() const
{
    return run;
}

const QVector<SkippedEntry> &FrameWork::getSkipped() const
{
    return skipped;
}

// ---------------------------------------------------------------------------------------------
// Manifest discovery

QStringList FrameWork::findManifests() const
{
    return StartStage::discover(bundleFolders).manifestPaths;
}
