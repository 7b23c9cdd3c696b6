#ifndef ISERVICE_H
#define ISERVICE_H

#include <QString>

// A service published in the registry. The registry finds it by the name it gives and never
// deletes it: the bundle that registers a service owns it.
class IService
{
public:
    virtual ~IService() = default;
    // The name under which the service is registered and found; compared exactly (case-sensitive).
    virtual QString serviceName() const = 0;
};

#endif // ISERVICE_H
