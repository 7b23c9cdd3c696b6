// A bundle whose activator records its calls in the framework's call log and publishes a service
// under the bundle's own name. Built once per name: KVX_RECORDER_NAME is the name, and
// KVX_RECORDER_USES, when not empty, the service it looks up and uses in start().

#include "BundleCallLog.h"
#include "KVXBundle.h"

#ifndef KVX_RECORDER_NAME
#error "KVX_RECORDER_NAME must name the recorder"
#endif
#ifndef KVX_RECORDER_USES
#define KVX_RECORDER_USES ""
#endif

namespace {

class RecorderService : public IService
{
public:
    QString serviceName() const override { return QStringLiteral(KVX_RECORDER_NAME); }
};

class RecorderActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *sharedObjects) override
    {
        this->registry = registry;
        log = callLogIn(sharedObjects);
        record(QStringLiteral("initialize"));
        if (!registry || !registry->registerService(&service))
            record(QStringLiteral("cannot register"));
    }

    void start() override
    {
        record(QStringLiteral("start"));
        const QString used = QStringLiteral(KVX_RECORDER_USES);
        if (used.isEmpty())
            return;
        IService *found = registry ? registry->getService(used) : nullptr;
        // Calling into the service proves it is a live object of the other library.
        if (found && found->serviceName() == used)
            record(QStringLiteral("uses ") + used);
        else
            record(QStringLiteral("misses ") + used);
    }

private:
    void record(const QString &call)
    {
        if (log)
            log->calls.append(QStringLiteral(KVX_RECORDER_NAME " ") + call);
    }

    RecorderService service;
    IServiceRegistration *registry = nullptr;
    BundleCallLog *log = nullptr;
};

} // namespace

KVX_DEFINE_BUNDLE(RecorderActivator)
