// An "initialize" bundle whose activator registers one service; every bundle of the probe's
// installation that has an activator loads this one library.

#include "KVXBundle.h"

namespace {

class LimitsService : public IService
{
public:
    QString serviceName() const override { return QStringLiteral("limits"); }
};

class LimitsActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        if (registry)
            registry->registerService(&service);
    }
    void start() override { }

private:
    LimitsService service;
};

} // namespace

KVX_DEFINE_BUNDLE(LimitsActivator)
