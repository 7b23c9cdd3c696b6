#ifndef CLOCKSERVICE_H
#define CLOCKSERVICE_H

#include "IService.h"

#include <QString>

// Published by whichever version of the clock bundle version selection chose, as "clock".
class ClockService : public IService
{
public:
    QString serviceName() const override { return QStringLiteral("clock"); }
    virtual QString version() const = 0;
};

#endif // CLOCKSERVICE_H
