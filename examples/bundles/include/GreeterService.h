#ifndef GREETERSERVICE_H
#define GREETERSERVICE_H

#include "KVXService.h"

#include <QString>

// Published by the greeter bundle; found with findService<GreeterService>(registry).
class GreeterService : public IService
{
public:
    KVX_SERVICE("greeter")
    virtual QString greet(const QString &who) const = 0;
};

#endif // GREETERSERVICE_H
