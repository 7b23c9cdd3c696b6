#ifndef ISERVICEREGISTRATION_H
#define ISERVICEREGISTRATION_H

#include "IService.h"

#include <QString>

// The service registry of one framework, handed to every activator's initialize(). It maps a
// service's name to the service; it owns no service. One thread at a time.
class IServiceRegistration
{
public:
    virtual ~IServiceRegistration() = default;
    // Adds the service under its serviceName(). False, with nothing changed, when the name is
    // taken or the pointer is null.
    virtual bool registerService(IService *service) = 0;
    // Removes the entry under the service's name, whichever object stands there. False, with
    // nothing changed, when there is no such entry or the pointer is null.
    virtual bool unregisterService(IService *service) = 0;
    // The service registered under exactly this name, or null.
    virtual IService *getService(const QString &name) = 0;
};

#endif // ISERVICEREGISTRATION_H
