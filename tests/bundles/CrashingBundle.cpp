// A bundle that ends the process it is loaded into: KVX_CRASH_IN names the call ("getbundle",
// "initialize" or "start"), KVX_CRASH_HOW how ("segv": a segmentation fault, "abort", "exit":
// exit(3), and on Windows "foreign": the exception that Microsoft's C++ runtime throws, as a
// bundle built with it throws, which code of another compiler never catches). Its initialize
// registers the service "crasher" first.

#include "KVXBundle.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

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
    if (std::strcmp(KVX_CRASH_HOW, "foreign") == 0)
        RaiseException(0xE06D7363u, EXCEPTION_NONCONTINUABLE, 0, nullptr);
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
