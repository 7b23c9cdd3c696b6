// Publishes a TypedGreeter, and a service of another type under TypedCounter's name.

#include "KVXBundle.h"
#include "TypedServices.h"

#include <typeinfo>

namespace {

class Greeter : public TypedGreeter
{
public:
    QString greet(const QString &who) const override
    {
        return QStringLiteral("Hello, %1!").arg(who);
    }
};

class NotACounter : public IService
{
public:
    QString serviceName() const override { return TypedCounter::kvxServiceName(); }
};

class ProviderActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        registry->registerService(&greeter);
        registry->registerService(&counter);
    }
    void start() override { }

private:
    Greeter greeter;
    NotACounter counter;
};

} // namespace

// This library's own copy of the interface's type information.
extern "C" KVX_BUNDLE_EXPORT const void *kvxTypedGreeterInfo()
{
    return &typeid(TypedGreeter);
}

KVX_DEFINE_BUNDLE(ProviderActivator)
