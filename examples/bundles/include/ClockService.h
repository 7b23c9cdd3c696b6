#ifndef CLOCKSERVICE_H
#define CLOCKSERVICE_H

#include "KVXService.h"

#include <QString>

// Published by whichever version of the clock bundle version selection chose.
class ClockService : public IService
{
public:
    KVX_SERVICE("clock")
    virtual QString version() const = 0;
};

#endif // CLOCKSERVICE_H
