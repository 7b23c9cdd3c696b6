// An activator that registers ten thousand services, service-0 to service-9999, and keeps them for
// the life of the process.

#include "KVXBundle.h"

#include <QString>

#include <vector>

namespace {

const int serviceCount = 10000;

class NumberedService : public IService
{
public:
    explicit NumberedService(int number)
        : name(QStringLiteral("service-%1").arg(number))
    {
    }
    QString serviceName() const override { return name; }

private:
    QString name;
};

class ManyServicesActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        services.reserve(serviceCount);
        for (int i = 0; i < serviceCount; ++i) {
            services.emplace_back(i);
            registry->registerService(&services.back());
        }
    }
    void start() override { }

private:
    // Reserved up front, so that the registered addresses stay put.
    std::vector<NumberedService> services;
};

} // namespace

KVX_DEFINE_BUNDLE(ManyServicesActivator)
