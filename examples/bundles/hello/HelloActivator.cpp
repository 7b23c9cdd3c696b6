// Requires the greeter bundle and uses its service when started. It starts after the greeter,
// since its manifest makes the greeter a Required dependency.

#include "GreeterService.h"
#include "KVXBundle.h"

#include <cstdio>

namespace {

class HelloActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        this->registry = registry;
    }
    void start() override
    {
        // Null when no greeter is registered, or what stands under its name is not one.
        const GreeterService *greeter = findService<GreeterService>(registry);
        const QString line
            = greeter ? greeter->greet(QStringLiteral("KVX")) : QStringLiteral("no greeter");
        std::printf("hello bundle: %s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }

private:
    IServiceRegistration *registry = nullptr;
};

} // namespace

KVX_DEFINE_BUNDLE(HelloActivator)
