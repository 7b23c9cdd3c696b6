// A bundle whose manifest is installed encrypted. It publishes the "vault" service.

#include "IService.h"
#include "KVXBundle.h"

namespace {

class Vault : public IService
{
public:
    QString serviceName() const override { return QStringLiteral("vault"); }
};

class VaultActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        registry->registerService(&vault);
    }
    void start() override { }

private:
    Vault vault;
};

} // namespace

KVX_DEFINE_BUNDLE(VaultActivator)
