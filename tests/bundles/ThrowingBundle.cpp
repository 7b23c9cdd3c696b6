// A bundle whose code throws: KVX_THROW_IN names the call that throws ("getbundle",
// "initialize" or "start"), KVX_THROW_STANDARD says whether it throws a std::runtime_error
// (whose what() is KVX_THROW_TEXT) or a plain int. Until it throws it behaves as the recorder
// "thrower" does: it logs its calls and, in initialize, registers the service "thrower" first.

#include "BundleCallLog.h"
#include "KVXBundle.h"

#include <cstring>
#include <stdexcept>

#ifndef KVX_THROW_IN
#error "KVX_THROW_IN must name the call that throws"
#endif

namespace {

[[noreturn]] void fail()
{
#if KVX_THROW_STANDARD
    throw std::runtime_error(KVX_THROW_TEXT);
#else
    throw 42;
#endif
}

bool throwsIn(const char *call)
{
    return std::strcmp(KVX_THROW_IN, call) == 0;
}

class ThrowerService : public IService
{
public:
    QString serviceName() const override { return QStringLiteral("thrower"); }
};

class ThrowingActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *sharedObjects) override
    {
        log = callLogIn(sharedObjects);
        record("thrower initialize");
        if (registry)
            registry->registerService(&service);
        if (throwsIn("initialize"))
            fail();
    }

    void start() override
    {
        record("thrower start");
        if (throwsIn("start"))
            fail();
    }

private:
    void record(const char *call)
    {
        if (log)
            log->calls.append(QLatin1String(call));
    }

    ThrowerService service;
    BundleCallLog *log = nullptr;
};

} // namespace

extern "C" KVX_BUNDLE_EXPORT IBundleActivator *getbundle()
{
    if (throwsIn("getbundle"))
        fail();
    // One per framework, as KVX_DEFINE_BUNDLE makes them; kept for the process.
    static QList<IBundleActivator *> *activators = new QList<IBundleActivator *>;
    activators->append(new ThrowingActivator);
    return activators->last();
}
