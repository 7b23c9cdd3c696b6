#ifndef KVXBUNDLE_H
#define KVXBUNDLE_H

#include "IBundleActivator.h"
#include "KVXGlobal.h"

#include <QList>

// Defines the exported "getbundle" entry point of a bundle library for an activator class with
// a default constructor:
//
//     class LoggerActivator : public IBundleActivator { ... };
//     KVX_DEFINE_BUNDLE(LoggerActivator)
//
// Each call returns a new activator. The framework never deletes activators, so they live for
// the process; the list keeps them reachable, which keeps leak checkers quiet.
#define KVX_DEFINE_BUNDLE(ActivatorClass)                                                          \
    extern "C" KVX_BUNDLE_EXPORT IBundleActivator *getbundle()                                     \
    {                                                                                              \
        static QList<IBundleActivator *> *activators = new QList<IBundleActivator *>;              \
        IBundleActivator *activator = new ActivatorClass;                                          \
        activators->append(activator);                                                             \
        return activator;                                                                          \
    }

#endif // KVXBUNDLE_H
