#ifndef GREETERSERVICE_H
#define GREETERSERVICE_H

#include "IService.h"

#include <QString>

// Published by the greeter bundle under the name "greeter".
class GreeterService : public IService
{
public:
    QString serviceName() const override { return QStringLiteral("greeter"); }
    virtual QString greet(const QString &who) const = 0;
};

#endif // GREETERSERVICE_H
