#ifndef IBUNDLEACTIVATOR_H
#define IBUNDLEACTIVATOR_H

#include "IServiceRegistration.h"
#include "SharedObjectMap.h"

// The activator of a bundle (returned by the library's "getbundle" entry point) or of the host
// (added through IKVXFacade::addActivator). The framework never deletes an activator.
class IBundleActivator
{
public:
    virtual ~IBundleActivator() = default;
    // Called once per start, before any activator's start(), with the framework's registry and
    // its shared object map; both stay valid for the framework's lifetime.
    virtual void initialize(IServiceRegistration *registry, SharedObjectMap *sharedObjects) = 0;
    // Called once per start, after every activator has been initialised.
    virtual void start() = 0;
};

#endif // IBUNDLEACTIVATOR_H
