// A bundle library whose activator registers one service under a fixed name. Many bundles share
// this library; only the first registration succeeds, the others get false, which is all a
// benchmark bundle needs.
#include "IBundleActivator.h"
#include "IService.h"
#include "KVXBundle.h"

namespace {

class BenchService : public IService
{
public:
    QString serviceName() const override { return QStringLiteral(KVX_BENCH_SERVICE); }
};

class BenchActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        if (registry)
            registry->registerService(&service);
    }
    void start() override { }

private:
    BenchService service;
};

} // namespace

KVX_DEFINE_BUNDLE(BenchActivator)
