// A library with nothing to call: what an "onlyLoad" bundle ships.

#include "KVXGlobal.h"

extern "C" KVX_BUNDLE_EXPORT int kvxToolTestValue()
{
    return 42;
}
