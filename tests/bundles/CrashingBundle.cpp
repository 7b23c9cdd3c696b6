// A bundle that ends the process it is loaded into: KVX_CRASH_IN names the call ("getbundle",
// "initialize" or "start"), KVX_CRASH_HOW how ("segv": a segmentation fault, "abort", "exit":
// exit(3)). Its initialize registers the service "crasher" first.

#include "KVXBundle.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef KVX_CRASH_IN
#error "KVX_CRASH_IN must name the call that crashes"
#endif

namespace {

void crashIf(const char *call)
{
    if (std::strcmp(KVX_CRASH_IN, call) != 0)
        return;
    if (std::strcmp(KVX_CRASH_HOW, "abort") == 0)
        std::abort();
    if (std::strcmp(KVX_CRASH_HOW, "exit") == 0)
        std::exit(3);
#ifdef _WIN32
    // An access violation, as a stray pointer gives one.
    volatile int *nowhere = reinterpret_cast<volatile int *>(std::uintptr_t(16));
    *nowhere = 1;
#else
    // The signal a stray pointer gives, without the undefined behaviour that the sanitizer
    // builds would report as a fault of their own.
    std::raise(SIGSEGV);
#endif
}

class CrasherService : public IService
{
public:
    QString serviceName() const override { return QStringLiteral("crasher"); }
};

class CrashingActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        if (registry)
            registry->registerService(&service);
        crashIf("initialize");
    }
    void start() override { crashIf("start"); }

private:
    CrasherService service;
};

} // namespace

extern "C" KVX_BUNDLE_EXPORT IBundleActivator *getbundle()
{
    crashIf("getbundle");
    static CrashingActivator *activator = new CrashingActivator;
    return activator;
}
