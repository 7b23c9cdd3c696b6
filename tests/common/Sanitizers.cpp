/*
 * Answers from what the compiler declares, predefined macros first and __has_feature second, so
 * each result is fixed when the tests are built.
 */
#include "Sanitizers.h"

bool underAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

bool underSanitizer()
{
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return underAddressSanitizer();
#endif
#else
    return underAddressSanitizer();
#endif
}
