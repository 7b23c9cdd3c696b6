#ifndef IKVXFACADE_H
#define IKVXFACADE_H

#include "IBundleActivator.h"
#include "IService.h"
#include "IServiceRegistration.h"
#include "KVXGlobal.h"
#include "SharedObjectMap.h"

#include <QString>
#include <QStringList>

// The framework as a host sees it. Obtain one with getKVXFacade(); configure it, then start it.
// Every call, and every call into activators and libraries, runs on the calling thread, one call at
// a time. Inside start(), folders are listed and manifests read on short-lived worker threads,
// which have ended before start() goes on; no host or bundle code runs on them.
//
// Frameworks are independent of each other: a host may create, configure and start different
// frameworks on different threads at the same time, over the same folders. The bundles' libraries
// are then shared, and getbundle may be called from those threads at once (KVX_DEFINE_BUNDLE's
// getbundle allows it; a library that defines its own must too). A record file should belong to
// one framework: two that write the same one leave whichever record was written last.
//
// The framework cannot be deleted through this interface (its destructor is protected) and the
// library exports no release function: a host keeps its framework for as long as bundles may
// use its registry, normally for the life of the process.
class IKVXFacade
{
public:
    // Appends directories to search for manifest files, after those already added. A relative
    // directory is taken from the process's current directory.
    virtual void addBundleFolders(const QStringList &directories) = 0;
    // Finds the manifests, builds, resolves, selects, orders, loads and activates the bundles,
    // and initialises then starts the host's activators. Reports nothing: failures show only in
    // the bundles' states. Only the first call does this; a repeated start() does nothing, so
    // configuration made after the first start() takes no effect.
    virtual void start() = 0;
    // Appends a host activator (not owned; duplicates are kept and called once per entry). A
    // null activator is kept but never called.
    virtual void addActivator(IBundleActivator *activator) = 0;
    // Names the selection record file, which remembers the chosen bundle versions between
    // starts. An empty path (the default) disables it.
    virtual void setRecordPath(const QString &path) = 0;

protected:
    ~IKVXFacade() = default;
};

// Creates a new, independent framework on every call.
extern "C" KVX_EXPORT IKVXFacade *getKVXFacade();

#endif // IKVXFACADE_H
