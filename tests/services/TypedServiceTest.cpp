// Services found by interface across bundle libraries built as kvx_add_bundle builds them: with
// hidden visibility, so that each library, and the test, holds its own copy of an interface's
// type information. Loaded through a real start.

#include "FrameWork.h"
#include "KVXService.h"
#include "TypedServices.h"

#include <QLibrary>

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

class HostActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        this->registry = registry;
    }
    void start() override { }

    IServiceRegistration *registry = nullptr;
};

using TypeInfo = const void *(*)();

TEST(TypedServices, FoundByInterfaceAcrossLibrariesAndRefusedOtherwise)
{
    static HostActivator host;
    // Kept, and reachable, for the rest of the process, as a host keeps its framework.
    static FrameWork *framework = new FrameWork;
    framework->addBundleFolders({ QStringLiteral(KVX_TYPED_BUNDLES) });
    framework->addActivator(&host);
    framework->start();
    ASSERT_NE(host.registry, nullptr);

    // Each library does have its own copy of the interface's type information.
    QLibrary provider(QStringLiteral(KVX_TYPED_PROVIDER));
    QLibrary user(QStringLiteral(KVX_TYPED_USER));
    const auto providerInfo = reinterpret_cast<TypeInfo>(provider.resolve("kvxTypedGreeterInfo"));
    const auto userInfo = reinterpret_cast<TypeInfo>(user.resolve("kvxTypedGreeterInfo"));
    ASSERT_NE(providerInfo, nullptr) << qPrintable(provider.errorString());
    ASSERT_NE(userInfo, nullptr) << qPrintable(user.errorString());
    EXPECT_NE(providerInfo(), userInfo());
    EXPECT_NE(providerInfo(), static_cast<const void *>(&typeid(TypedGreeter)));

    // The user bundle found the provider's greeter, and refused what is not one.
    const TypedResult *result = findService<TypedResult>(host.registry);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->greeting().toStdString(), "Hello, user!");
    EXPECT_TRUE(result->counterRefused());
    EXPECT_TRUE(result->missingRefused());

    // The host, a third copy, the same.
    const TypedGreeter *greeter = findService<TypedGreeter>(host.registry);
    ASSERT_NE(greeter, nullptr);
    EXPECT_EQ(greeter->greet(QStringLiteral("host")).toStdString(), "Hello, host!");
    EXPECT_EQ(greeter->serviceName(), QStringLiteral("typed.greeter"));
    ASSERT_NE(host.registry->getService(QStringLiteral("typed.counter")), nullptr);
    EXPECT_EQ(findService<TypedCounter>(host.registry), nullptr);
    EXPECT_EQ(findService<TypedMissing>(host.registry), nullptr);
    EXPECT_EQ(findService<TypedGreeter>(nullptr), nullptr);
}

} // namespace
