#include "Greeting.h"
#include "KVXBundle.h"

namespace {

class Welcome : public IWelcome
{
public:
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
        // Found by interface, across libraries built with hidden visibility.
        const IGreeter *greeter = findService<IGreeter>(registry);
        if (!greeter)
            return;
        welcome.message = greeter->greet(QStringLiteral("consumer"));
        registry->registerService(&welcome);
    }

private:
    IServiceRegistration *registry = nullptr;
    Welcome welcome;
};

} // namespace

KVX_DEFINE_BUNDLE(WelcomeActivator)
