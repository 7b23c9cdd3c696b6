#include "ForeignCalls.h"

void ForeignCalls::fail(const CallSite &site, bool standard, const char *what)
{
    // Keeping the text must not throw in turn: without memory for it, the failure is kept bare.
    CallFailure failure;
    failure.site = site;
    failure.standard = standard;
    try {
        if (what)
            failure.what = QString::fromUtf8(what);
        failed.append(failure);
        if (observer)
            observer->threw(failure);
    } catch (...) {
    }
}
