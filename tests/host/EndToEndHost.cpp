// A host built the way a user's application is: against include/ only, loading libKVX64 by path,
// starting an installation of separately built bundle libraries. The bundle "Provider" (recorder
// alpha) registers the service "alpha"; "Consumer" (recorder beta) requires Provider and uses
// that service in start(). Usage: kvx_end_to_end_host PATH-TO-KVX64-LIBRARY

#include "BundleCallLog.h"
#include "IKVXFacade.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int failures = 0;

void check(bool condition, const char *what)
{
    if (!condition) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what);
    }
}

// Writes one bundle's folder: its manifest and a copy of its library.
bool installBundle(const QDir &root, const QString &name, const char *builtLibrary,
                   const QJsonArray &dependencies = QJsonArray())
{
    if (!root.mkpath(name))
        return false;
    const QDir folder(root.filePath(name));
    const QString library = name.toLower() + QLatin1String(".so");
    if (!QFile::copy(QString::fromLocal8Bit(builtLibrary), folder.filePath(library)))
        return false;
    QJsonObject manifest;
    manifest.insert(QStringLiteral("Bundle Name"), name);
    manifest.insert(QStringLiteral("Bundle Version"), QStringLiteral("1.0.0.0"));
    manifest.insert(QStringLiteral("BundleType"), QStringLiteral("initialize"));
    manifest.insert(QStringLiteral("LoadDLL"), QJsonArray({ library }));
    manifest.insert(QStringLiteral("Dependencise"), dependencies);
    QFile file(folder.filePath(name + QLatin1String(".manifest")));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(manifest).toJson()) > 0;
}

// The host's own activator: it runs after every bundle in both passes and looks at what the
// bundles left behind.
class HostActivator : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *registry, SharedObjectMap *sharedObjects) override
    {
        this->registry = registry;
        log = callLogIn(sharedObjects);
        if (log)
            log->calls.append(QStringLiteral("host initialize"));
    }
    void start() override
    {
        if (log)
            log->calls.append(QStringLiteral("host start"));
        provided = registry ? registry->getService(QStringLiteral("alpha")) : nullptr;
    }

    IServiceRegistration *registry = nullptr;
    BundleCallLog *log = nullptr;
    IService *provided = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-KVX64-LIBRARY\n", argv[0]);
        return 2;
    }
    QLibrary framework(QString::fromLocal8Bit(argv[1]));
    const auto getFacade = reinterpret_cast<IKVXFacade *(*)()>(framework.resolve("getKVXFacade"));
    if (!getFacade) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], qPrintable(framework.errorString()));
        return 1;
    }

    QTemporaryDir installation;
    const QDir root(installation.path());
    QJsonObject needsProvider;
    needsProvider.insert(QStringLiteral("Bundle Name"), QStringLiteral("Provider"));
    needsProvider.insert(QStringLiteral("Bundle Version"), QStringLiteral("1.~.~.~"));
    needsProvider.insert(QStringLiteral("type"), QStringLiteral("Required"));
    // The consumer's folder sorts first, so discovery finds it before the provider.
    const bool installed = installBundle(root, QStringLiteral("Consumer"), KVX_TEST_BUNDLE_BETA,
                                         QJsonArray({ needsProvider }))
        && installBundle(root, QStringLiteral("Provider"), KVX_TEST_BUNDLE_ALPHA);
    check(installed, "the installation is written");
    if (!installed)
        return 1;

    // Kept for the life of the process, as a host does: a framework cannot be released.
    static IKVXFacade *facade = getFacade();
    HostActivator host;
    facade->addBundleFolders({ root.path() });
    facade->setRecordPath(root.filePath(QStringLiteral("selection.json")));
    facade->addActivator(&host);
    facade->start();

    const QStringList expected = {
        QStringLiteral("alpha initialize"), QStringLiteral("beta initialize"),
        QStringLiteral("host initialize"),  QStringLiteral("alpha start"),
        QStringLiteral("beta start"),       QStringLiteral("beta uses alpha"),
        QStringLiteral("host start"),
    };
    const QStringList calls = host.log ? host.log->calls : QStringList();
    check(calls == expected,
          "the provider starts before the consumer, the bundles before the host, and the "
          "consumer uses the provider's service");
    if (calls != expected)
        std::fprintf(stderr, "calls: %s\n", qPrintable(calls.join(QLatin1String(", "))));
    check(host.provided && host.provided->serviceName() == QLatin1String("alpha"),
          "the host finds the service a bundle registered");
    check(QFile::exists(root.filePath(QStringLiteral("selection.json"))),
          "the selection record is written");

    std::printf("%s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}
