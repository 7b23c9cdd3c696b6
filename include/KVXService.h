#ifndef KVXSERVICE_H
#define KVXSERVICE_H

#include "IService.h"
#include "IServiceRegistration.h"

#include <QString>

// Services found by their interface instead of by a string and a cast. The interface says once,
// in its public part, the name its services are registered under:
//
//     class GreeterService : public IService
//     {
//     public:
//         KVX_SERVICE("greeter")
//         virtual QString greet(const QString &who) const = 0;
//     };
//
// which gives every implementation its serviceName() (final: an implementation cannot give
// another name by mistake). Any bundle or host then asks for the interface:
//
//     if (GreeterService *greeter = findService<GreeterService>(registry))
//         greeter->greet(QStringLiteral("you"));
//
// Header only: it adds no slot to any interface and nothing to the library.
#define KVX_SERVICE(name)                                                                          \
    static QString kvxServiceName()                                                                \
    {                                                                                              \
        return QStringLiteral(name);                                                               \
    }                                                                                              \
    QString serviceName() const final                                                              \
    {                                                                                              \
        return kvxServiceName();                                                                   \
    }

// The service registered under the name the interface Service declares with KVX_SERVICE, as that
// interface; null when the registry is null, when nothing is registered under the name, or when
// what is registered there does not implement Service.
//
// The check is a dynamic_cast, which compares types by their names: it holds between libraries
// built separately with hidden visibility (as kvx_add_bundle builds bundles), each with its own
// copy of the interface's type information, and needs nothing exported.
template<typename Service> Service *findService(IServiceRegistration *registry)
{
    if (!registry)
        return nullptr;
    return dynamic_cast<Service *>(registry->getService(Service::kvxServiceName()));
}

#endif // KVXSERVICE_H
