// An "onlyLoad" bundle library: the framework loads it and calls nothing in it.
#include "KVXGlobal.h"

extern "C" KVX_BUNDLE_EXPORT int KVX_BENCH_PLAIN_NAME()
{
    return 42;
}
