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
    if (services.contains(name))
        return false;
    services.insert(name, service);
    return true;
}

bool ServiceRegistration::unregisterService(IService *service)
{
    if (!service)
        return false;
    // Removal goes by name alone: whichever object stands under the name is removed.
    return services.remove(service->serviceName()) > 0;
}

IService *ServiceRegistration::getService(const QString &name)
{
    return services.value(name, nullptr);
}

QStringList ServiceRegistration::getServiceNames() const
{
    return services.keys();
}
