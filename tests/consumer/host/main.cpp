// The host of the consumer project: links KVX64, starts a framework on one bundle folder and
// checks, once every bundle has started, that the bundles found each other's services.
// Usage: consumer_host BUNDLE_FOLDER. Exit code 0 when the bundles worked together.

#include "Greeting.h"
#include "IKVXFacade.h"

#include <cstdio>

namespace {

class HostActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        this->registry = registry;
    }
    void start() override
    {
        started = true;
        greeterFound = findService<IGreeter>(registry) != nullptr;
        if (const IWelcome *welcome = findService<IWelcome>(registry))
            message = welcome->getMessage();
    }

    IServiceRegistration *registry = nullptr;
    bool started = false;
    bool greeterFound = false;
    QString message;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer_host BUNDLE_FOLDER\n");
        return 2;
    }
    static HostActivator host;
    // Kept for the life of the process, as the framework cannot be deleted.
    static IKVXFacade *framework = getKVXFacade();
    framework->addBundleFolders({ QString::fromLocal8Bit(argv[1]) });
    framework->addActivator(&host);
    framework->start();

    std::printf("host started: %s\n", host.started ? "yes" : "no");
    std::printf("greeter service: %s\n", host.greeterFound ? "found" : "missing");
    std::printf("welcome message: %s\n",
                host.message.isEmpty() ? "(none)" : qPrintable(host.message));
    const bool ok
        = host.started && host.greeterFound && host.message == QLatin1String("Hello, consumer!");
    return ok ? 0 : 1;
}
