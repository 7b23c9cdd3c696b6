#include "BundleManager.h"

#include "Bundle.h"
#include "LibraryLoadCache.h"

QVector<LoadFailure> StartStage::activate(const QList<Bundle *> &startList,
                                          const QList<IBundleActivator *> &hostActivators,
                                          IServiceRegistration *registry,
                                          SharedObjectMap *sharedMap)
{
    // Each pass iterates a copy taken when it begins. Null host activators are kept in the list
    // but never called.
    const QList<Bundle *> loadPass = startList;
    // What this start finds out about the library files; the next start looks at them afresh.
    LibraryLoadCache libraryCache;
    for (Bundle *bundle : loadPass)
        bundle->loadLibraries(registry, sharedMap, &libraryCache);

    const QList<IBundleActivator *> initializePass = hostActivators;
    for (IBundleActivator *activator : initializePass) {
        if (activator)
            activator->initialize(registry, sharedMap);
    }

    const QList<Bundle *> startPass = startList;
    for (Bundle *bundle : startPass)
        bundle->startActivator();

    const QList<IBundleActivator *> hostStartPass = hostActivators;
    for (IBundleActivator *activator : hostStartPass) {
        if (activator)
            activator->start();
    }
    return std::move(libraryCache.failures);
}
