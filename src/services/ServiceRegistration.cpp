#include "ServiceRegistration.h"

#include <QStringList>

ServiceRegistration::ServiceRegistration() = default;

ServiceRegistration::~ServiceRegistration() = default;

bool ServiceRegistration::registerService(IService *service)
{
    // A null service has no name to stand under; refusing it keeps every stored pointer callable.
    if (!service)
        return false;
    const QString name = service->serviceName();
    const bool accepted = !services.contains(name);
    if (accepted)
        services.insert(name, service);
    if (observer)
        observer->registered(name, accepted);
    return accepted;
}

bool ServiceRegistration::unregisterService(IService *service)
{
    if (!service)
        return false;
    // Removal goes by name alone: whichever object stands under the name is removed.
    const QString name = service->serviceName();
    const bool removed = services.remove(name) > 0;
    if (observer)
        observer->unregistered(name, removed);
    return removed;
}

IService *ServiceRegistration::getService(const QString &name)
{
    return services.value(name, nullptr);
}

QStringList ServiceRegistration::getServiceNames() const
{
    return services.keys();
}

RegistrationObserver *ServiceRegistration::setObserver(RegistrationObserver *newObserver)
{
    RegistrationObserver *previous = observer;
    observer = newObserver;
    return previous;
}
