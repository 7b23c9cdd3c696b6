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
// Write it once per library, at file scope, with no semicolon after it. Build the library
// with hidden visibility (kvx_add_bundle does): getbundle is then its only export.
//
// Each call returns a new activator (one per framework that loads the bundle), value-initialised.
// The framework never deletes activators, so they live for the process; the list keeps them
// reachable, which keeps leak checkers quiet.
#define KVX_DEFINE_BUNDLE(ActivatorClass)                                                          \
    extern "C" KVX_BUNDLE_EXPORT IBundleActivator *getbundle()                                     \
    {                                                                                              \
        static QList<IBundleActivator *> *activators = new QList<IBundleActivator *>;              \
        IBundleActivator *activator = new ActivatorClass();                                        \
        activators->append(activator);                                                             \
        return activator;                                                                          \
    }

#endif // KVXBUNDLE_H
