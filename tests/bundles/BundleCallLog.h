#ifndef BUNDLECALLLOG_H
#define BUNDLECALLLOG_H

#include "SharedObjectMap.h"

#include <QLatin1String>
#include <QStringList>

// The calls made on the test bundles' activators, in the order they came, as "NAME initialize",
// "NAME start" and so on. It lives in the framework's shared object map under callLogKey, so
// that bundle libraries, host activators and tests see one log per framework; the framework
// deletes it with the map.
class BundleCallLog : public ISharedObject
{
public:
    QStringList calls;
};

inline QLatin1String callLogKey()
{
    return QLatin1String("kvx.test.calls");
}

// The map's log, created on first use. Null only for a null map.
inline BundleCallLog *callLogIn(SharedObjectMap *sharedObjects)
{
    if (!sharedObjects)
        return nullptr;
    ISharedObject *&entry = (*sharedObjects)[callLogKey()];
    if (!entry)
        entry = new BundleCallLog;
    return static_cast<BundleCallLog *>(entry);
}

// The log a test reads after the start, or null when no activator wrote to the map.
inline const BundleCallLog *findCallLog(const SharedObjectMap &sharedObjects)
{
    return static_cast<const BundleCallLog *>(sharedObjects.value(callLogKey()));
}

#endif // BUNDLECALLLOG_H
