#include "BundleLoader.h"

#include "Bundle.h"
#include "ForeignCalls.h"
#include "LibraryLoadCache.h"
#include "LibraryLocator.h"

#include <QDebug>
#include <QMessageLogger>

namespace BundleLoader {

namespace {

using LibraryLocator::loadLibrary;
using EntryPoint = LibraryLoadCache::EntryPoint;

// Every library of an "onlyLoad" bundle, in order, until one does not load.
void loadAll(Bundle &bundle, LibraryLoadCache *cache, ForeignCalls &guarded)
{
    const qint32 position = bundle.getPosition();
    const QString manifestPath = bundle.getManifestPath();
    const QStringList entries = bundle.getLibraries();
    QString error;
    for (int i = 0; i < entries.size(); ++i) {
        // The loader's words are kept for a tool to show; an "onlyLoad" failure is never logged.
        const CallSite site { ForeignCall::Load, position, -1, i };
        guarded.loading(site);
        if (!loadLibrary(manifestPath, entries.at(i), cache, nullptr, cache ? &error : nullptr)) {
            if (cache)
                cache->failures.append({ position, i, error });
            guarded.notLoaded(site, error);
            bundle.setState(LoadFailed);
            return;
        }
        guarded.loaded(site);
    }
    bundle.setState(Active);
}

// The first library of an "initialize" bundle, and its activator made and initialised.
void loadAndInitialize(Bundle &bundle, IServiceRegistration *registry, SharedObjectMap *sharedMap,
                       LibraryLoadCache *cache, ForeignCalls &guarded)
{
    const qint32 position = bundle.getPosition();
    EntryPoint getBundle = nullptr;
    QString error;
    const CallSite load { ForeignCall::Load, position, -1, 0 };
    guarded.loading(load);
    if (!loadLibrary(bundle.getManifestPath(), bundle.getLibraries().value(0), cache, &getBundle,
                     &error)) {
        QMessageLogger().debug().noquote() << error;
        if (cache)
            cache->failures.append({ position, 0, error });
        guarded.notLoaded(load, error);
        bundle.setState(LoadFailed);
        return;
    }
    guarded.loaded(load);
    // A null activator is treated like a missing entry point: there is nothing to call. An
    // activator that could not be made, or not initialised, is never started: the bundle did
    // not come up, as if its library had not loaded.
    IBundleActivator *made = nullptr;
    if (getBundle
        && !guarded.make({ ForeignCall::GetBundle, position }, [&] { made = getBundle(); })) {
        bundle.setState(LoadFailed);
        return;
    }
    bundle.setActivator(made);
    if (made && !guarded.make({ ForeignCall::Initialize, position }, [&] {
            made->initialize(registry, sharedMap);
        })) {
        bundle.setState(LoadFailed);
        return;
    }
    bundle.setState(Initialized);
}

} // namespace

void loadLibraries(Bundle &bundle, IServiceRegistration *registry, SharedObjectMap *sharedMap,
                   LibraryLoadCache *cache, ForeignCalls *calls)
{
    ForeignCalls ownCalls;
    ForeignCalls &guarded = calls ? *calls : ownCalls;
    bundle.setState(Loading);
    if (bundle.getType() == OnlyLoad)
        loadAll(bundle, cache, guarded);
    else
        loadAndInitialize(bundle, registry, sharedMap, cache, guarded);
}

void startActivator(Bundle &bundle, ForeignCalls *calls)
{
    IBundleActivator *activator = bundle.getActivator();
    if (bundle.getState() != Initialized || !activator)
        return;
    ForeignCalls ownCalls;
    ForeignCalls &guarded = calls ? *calls : ownCalls;
    // A start that threw did not start the bundle.
    if (guarded.make({ ForeignCall::Start, bundle.getPosition() }, [&] { activator->start(); }))
        bundle.setState(Active);
}

} // namespace BundleLoader
