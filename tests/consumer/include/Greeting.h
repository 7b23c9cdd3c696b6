#ifndef GREETING_H
#define GREETING_H

#include "IService.h"

#include <QString>

// Published by the Greeter bundle under "greeter".
class IGreeter : public IService
{
public:
    virtual QString greet(const QString &who) const = 0;
};

// Published by the Welcome bundle under "welcome" once it has used the greeter.
class IWelcome : public IService
{
public:
    virtual QString getMessage() const = 0;
};

#endif // GREETING_H
