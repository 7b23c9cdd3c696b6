/*
 * Drives the start stages over one shared StartRun, either all at once through runStart or one by
 * one, each stage reading from run what earlier ones stored there.
 */
#include "BundleManager.h"

BundleManager::BundleManager(IServiceRegistration *registry, SharedObjectMap *sharedMap)
    : sharedMap(sharedMap)
    , registry(registry)
{
}

void BundleManager::start(const QStringList &manifestPaths, const QString &recordPath,
                          QList<IBundleActivator *> hostActivators)
{
    // The result replaces the whole run, including whatever single stages had left in it.
    run = runStart(manifestPaths, recordPath, hostActivators, StartOptions(),
                   { registry, sharedMap });
}

void BundleManager::loadBundles()
{
    // Drops earlier facts and makes room for one entry per manifest path before reading.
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
    run.keepSelection(StartStage::selectVersions(run.resolvedBundles, run.recordPath,
                                                 SelectionOptions(), &run.facts));
}

void BundleManager::orderStartList()
{
    run.keepOrder(StartStage::order(run.resolvedBundles, run.startList, &run.facts));
}

void BundleManager::activateBundles()
{
    // Without an observer, the outcome is kept only through the returned Activation.
    run.facts.addActivation(
        StartStage::activate(run.startList, run.hostActivators, registry, sharedMap));
}
