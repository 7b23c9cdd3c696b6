// A host application embedding KVX: load the library, get a framework, point it at the bundle
// folders and start it. Usage: kvx_example_host LIBRARY FOLDER... [--record FILE]

#include "ClockService.h"
#include "GreeterService.h"
#include "IKVXFacade.h"

#include <QLibrary>
#include <QStringList>

#include <cstdio>

namespace {

// The host can take part in the start like any bundle: here it uses the example services once
// every bundle has started.
class HostActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *) override
    {
        this->registry = registry;
    }
    void start() override
    {
        // Found by interface: null when absent or of another type.
        const GreeterService *greeter = findService<GreeterService>(registry);
        const ClockService *clock = findService<ClockService>(registry);
        std::printf("host: %s\n",
                    greeter ? qPrintable(greeter->greet(QStringLiteral("host"))) : "no greeter");
        std::printf("host: clock %s\n", clock ? qPrintable(clock->version()) : "not registered");
    }

private:
    IServiceRegistration *registry = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY FOLDER... [--record FILE]\n", argv[0]);
        return 2;
    }
    QLibrary library(QString::fromLocal8Bit(argv[1]));
    auto getFacade = reinterpret_cast<IKVXFacade *(*)()>(library.resolve("getKVXFacade"));
    if (!getFacade) {
        std::fprintf(stderr, "cannot load the framework: %s\n", qPrintable(library.errorString()));
        return 1;
    }

    QStringList folders;
    QString record;
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--record") && i + 1 < argc)
            record = QString::fromLocal8Bit(argv[++i]);
        else
            folders.append(argument);
    }

    IKVXFacade *framework = getFacade(); // kept for the life of the process
    static HostActivator host;
    framework->addBundleFolders(folders);
    framework->addActivator(&host);
    framework->setRecordPath(record);
    framework->start();
    std::printf("framework started on %s\n", qPrintable(folders.join(QStringLiteral(", "))));
    return 0;
}
