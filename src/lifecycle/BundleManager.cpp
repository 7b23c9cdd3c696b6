#include "BundleManager.h"

#include <utility>

BundleManager::BundleManager(IServiceRegistration *registry, SharedObjectMap *sharedMap)
    : sharedMap(sharedMap)
    , registry(registry)
{
}

void BundleManager::start(const QStringList &manifestPaths, const QString &recordPath,
                          QList<IBundleActivator *> hostActivators)
{
    StartInput input;
    input.manifestPaths = manifestPaths;
    input.recordPath = recordPath;
    input.hostActivators = std::move(hostActivators);
    input.registry = registry;
    input.sharedMap = sharedMap;
    run = runStart(input);
}

void BundleManager::loadBundles()
{
    run.facts = StartFacts();
    run.facts.resize(run.manifestPaths.size());
    run.keepRead(StartStage::read(run.manifestPaths, 0), false);
}

void BundleManager::resolveDependencies()
{
    run.resolvedBundles = StartStage::resolve(run.bundles, &run.facts);
}

void BundleManager::selectVersions()
{
    run.keepSelection(
        StartStage::select(run.resolvedBundles, run.recordPath, SelectionOptions(), &run.facts));
}

void BundleManager::orderStartList()
{
    run.keepOrder(StartStage::order(run.resolvedBundles, run.startList, &run.facts));
}

void BundleManager::activateBundles()
{
    run.facts.addActivation(
        StartStage::activate(run.startList, run.hostActivators, registry, sharedMap));
}
