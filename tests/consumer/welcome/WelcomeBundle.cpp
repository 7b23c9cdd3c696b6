#include "Greeting.h"
#include "KVXBundle.h"

namespace {

class Welcome : public IWelcome
{
public:
    QString serviceName() const override { return QStringLiteral("welcome"); }
    QString getMessage() const override { return message; }

    QString message;
};

// Uses the greeter at start: the framework starts Welcome after Greeter, which it requires.
class WelcomeActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        this->registry = registry;
    }
    void start() override
    {
        // The service's name tells its type; a static cast needs no type information shared
        // between libraries built with hidden visibility.
        IService *service = registry->getService(QStringLiteral("greeter"));
        if (!service)
            return;
        welcome.message = static_cast<IGreeter *>(service)->greet(QStringLiteral("consumer"));
        registry->registerService(&welcome);
    }

private:
    IServiceRegistration *registry = nullptr;
    Welcome welcome;
};

} // namespace

KVX_DEFINE_BUNDLE(WelcomeActivator)
