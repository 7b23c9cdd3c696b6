// A library that calls into another shared library of its own, the helper, and so needs it
// loaded first.

#include "KVXGlobal.h"

extern "C" int kvxToolTestValue();

extern "C" KVX_BUNDLE_EXPORT int kvxToolTestNeedsHelper()
{
    return kvxToolTestValue() + 1;
}
