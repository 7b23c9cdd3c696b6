// A loadable library without a "getbundle" entry point: an Initialize bundle built from it ends
// Initialized with no activator.

#include "KVXGlobal.h"

extern "C" KVX_BUNDLE_EXPORT int kvxTestNoEntryBundle()
{
    return 1;
}
