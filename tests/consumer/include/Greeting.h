#ifndef GREETING_H
#define GREETING_H

#include "KVXService.h"

#include <QString>

// Published by the Greeter bundle.
class IGreeter : public IService
{
public:
    KVX_SERVICE("greeter")
    virtual QString greet(const QString &who) const = 0;
};

// Published by the Welcome bundle once it has used the greeter.
class IWelcome : public IService
{
public:
    KVX_SERVICE("welcome")
    virtual QString getMessage() const = 0;
};

#endif // GREETING_H
