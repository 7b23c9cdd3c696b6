/*
 * Publishes a greeting service that the activator holds as a member and registers in initialize,
 * so the registered pointer stays valid as long as the activator lives.
 */
#include "Greeting.h"
#include "KVXBundle.h"

namespace {

class Greeter : public IGreeter
{
public:
    QString greet(const QString &who) const override
    {
        return QStringLiteral("Hello, %1!").arg(who);
    }
};

class GreeterActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        registry->registerService(&greeter);
    }
    void start() override { }

private:
    Greeter greeter;
};

} // namespace

KVX_DEFINE_BUNDLE(GreeterActivator)
