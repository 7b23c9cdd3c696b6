// Requires the provider; when it starts, looks its services up by interface and publishes what
// it found.

#include "KVXBundle.h"
#include "TypedServices.h"

#include <typeinfo>

namespace {

class Result : public TypedResult
{
public:
    QString greeting() const override { return text; }
    bool counterRefused() const override { return noCounter; }
    bool missingRefused() const override { return noMissing; }

    QString text;
    bool noCounter = false;
    bool noMissing = false;
};

class UserActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        this->registry = registry;
    }
    void start() override
    {
        // Without a greeter the text stays null, and the result is still published for the test to
        // judge.
        if (const TypedGreeter *greeter = findService<TypedGreeter>(registry))
            result.text = greeter->greet(QStringLiteral("user"));
        // A null result alone does not tell a missing name from a wrong type; here the provider
        // has registered another type under this name.
        result.noCounter = !findService<TypedCounter>(registry);
        result.noMissing = !findService<TypedMissing>(registry);
        // Registered only once its fields are filled. The registry is given a pointer to a member,
        // so this activator has to outlive its use.
        registry->registerService(&result);
    }

private:
    IServiceRegistration *registry = nullptr;
    Result result;
};

} // namespace

extern "C" KVX_BUNDLE_EXPORT const void *kvxTypedGreeterInfo()
{
    return &typeid(TypedGreeter);
}

KVX_DEFINE_BUNDLE(UserActivator)
