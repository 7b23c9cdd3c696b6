#include "ActivationStage.h"

#include "Bundle.h"
#include "BundleLoader.h"
#include "ForeignCalls.h"
#include "LibraryLoadCache.h"
#include "ServiceRegistration.h"

#include <vector>

namespace {

// Keeps, for the framework's own registry, who made each registration and removal while the
// activators run: the registry knows names only, the calls know whose code is running.
class ServiceOwners : public RegistrationObserver
{
public:
    ServiceOwners(IServiceRegistration *registry, const ForeignCalls &calls)
        : registry(dynamic_cast<ServiceRegistration *>(registry))
        , calls(calls)
    {
        if (this->registry)
            previous = this->registry->setObserver(this);
    }
    ~ServiceOwners() override
    {
        if (registry)
            registry->setObserver(previous);
    }
    ServiceOwners(const ServiceOwners &) = delete;
    ServiceOwners &operator=(const ServiceOwners &) = delete;

    void registered(const QString &name, bool accepted) override
    {
        note(name, accepted ? RegistryEvent::Registered : RegistryEvent::Refused);
        if (previous)
            previous->registered(name, accepted);
    }
    void unregistered(const QString &name, bool removed) override
    {
        if (removed)
            note(name, RegistryEvent::Unregistered);
        if (previous)
            previous->unregistered(name, removed);
    }

    QVector<ServiceFact> facts;

private:
    void note(const QString &name, RegistryEvent event)
    {
        ServiceFact fact;
        fact.name = name;
        fact.event = event;
        if (const CallSite *site = calls.running()) {
            fact.position = site->position;
            fact.hostActivator = site->hostActivator;
        }
        facts.append(fact);
        calls.registration(name, event);
    }

    ServiceRegistration *registry;
    const ForeignCalls &calls;
    RegistrationObserver *previous = nullptr;
};

} // namespace

namespace StartStage {

Activation activate(const QList<Bundle *> &startList,
                    const QList<IBundleActivator *> &hostActivators, IServiceRegistration *registry,
                    SharedObjectMap *sharedMap, ActivationObserver *observer)
{
    ForeignCalls calls(observer);
    Activation result;
    {
        ServiceOwners owners(registry, calls);
        // Each pass iterates a copy taken when it begins. Null host activators are kept in the
        // list but never called.
        const QList<Bundle *> loadPass = startList;
        // What this start finds out about the library files; the next start looks at them
        // afresh.
        LibraryLoadCache libraryCache;
        for (Bundle *bundle : loadPass) {
            BundleLoader::loadLibraries(*bundle, registry, sharedMap, &libraryCache, &calls);
            calls.settled(bundle->getPosition(), bundle->getState(),
                          bundle->getActivator() != nullptr);
        }

        const QList<IBundleActivator *> initializePass = hostActivators;
        std::vector<char> initialized(size_t(initializePass.size()), 0);
        for (int i = 0; i < initializePass.size(); ++i) {
            IBundleActivator *activator = initializePass.at(i);
            if (activator)
                initialized[size_t(i)] = calls.make({ ForeignCall::Initialize, -1, i }, [&] {
                    activator->initialize(registry, sharedMap);
                });
        }

        const QList<Bundle *> startPass = startList;
        for (Bundle *bundle : startPass) {
            BundleLoader::startActivator(*bundle, &calls);
            calls.settled(bundle->getPosition(), bundle->getState(),
                          bundle->getActivator() != nullptr);
        }

        // An activator whose initialize threw was never initialised: it is not started either.
        // The list is the one the initialising pass went over.
        const QList<IBundleActivator *> hostStartPass = hostActivators;
        for (int i = 0; i < hostStartPass.size(); ++i) {
            IBundleActivator *activator = hostStartPass.at(i);
            if (activator && initialized[size_t(i)])
                calls.make({ ForeignCall::Start, -1, i }, [&] { activator->start(); });
        }
        result.loadFailures = std::move(libraryCache.failures);
        result.services = std::move(owners.facts);
    }
    result.callFailures = calls.takeFailures();
    return result;
}

} // namespace StartStage
