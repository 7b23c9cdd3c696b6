#ifndef KVXBUNDLE_H
#define KVXBUNDLE_H

#include "IBundleActivator.h"
#include "KVXGlobal.h"

#include <QList>

#include <mutex>

// Defines the exported "getbundle" entry point of a bundle library for an activator class with
// a default constructor:
//
//     class LoggerActivator : public IBundleActivator { ... };
//     KVX_DEFINE_BUNDLE(LoggerActivator)
//
// Write it once per library, at file scope, with no semicolon after it. Build the library
// with hidden visibility (kvx_add_bundle does): getbundle is then its only export.
//
// Each call returns a new activator (one per framework that loads the bundle), value-initialised.
// Frameworks are independent of each other, and a host may start different frameworks on
// different threads at the same time, so getbundle may be called from several threads at once.
// The framework never deletes activators, so they live for the process; the list, guarded by
// its lock, keeps them reachable, which keeps leak checkers quiet. Both are created on first use
// and never destroyed, so a call made while the process exits still finds them.
#define KVX_DEFINE_BUNDLE(ActivatorClass)                                                          \
    extern "C" KVX_BUNDLE_EXPORT IBundleActivator *getbundle()                                     \
    {                                                                                              \
        static std::mutex *lock = new std::mutex;                                                  \
        static QList<IBundleActivator *> *activators = new QList<IBundleActivator *>;              \
        IBundleActivator *activator = new ActivatorClass();                                        \
        std::lock_guard<std::mutex> guard(*lock);                                                  \
        activators->append(activator);                                                             \
        return activator;                                                                          \
    }

#endif // KVXBUNDLE_H
