// A library for bundles that only need something to load: it defines one function and exports
// nothing else.

#include "KVXGlobal.h"

extern "C" KVX_BUNDLE_EXPORT int kvxPlainBundle()
{
    return 1;
}
