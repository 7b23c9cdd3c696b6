// A library whose "getbundle" entry point returns no activator.

#include "IBundleActivator.h"
#include "KVXGlobal.h"

extern "C" KVX_BUNDLE_EXPORT IBundleActivator *getbundle()
{
    return nullptr;
}
