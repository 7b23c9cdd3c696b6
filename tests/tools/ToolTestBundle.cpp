// An "initialize" bundle whose activator publishes the service "tool-test" when initialised.

#include "KVXBundle.h"

namespace {

class ToolTestService : public IService
{
public:
    QString serviceName() const override { return QStringLiteral("tool-test"); }
};

class ToolTestActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        registry->registerService(&service);
    }
    void start() override { }

private:
    ToolTestService service;
};

} // namespace

KVX_DEFINE_BUNDLE(ToolTestActivator)
