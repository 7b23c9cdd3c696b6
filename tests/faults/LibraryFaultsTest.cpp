// Bundle libraries that are not what their manifests promise, and one that floods the registry.

#include "Bundle.h"
#include "FaultSupport.h"
#include "FrameWork.h"
#include "MessageGuard.h"
#include "ServiceRegistration.h"
#include "StartRun.h"
#include "TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// What one start left behind, copied out so that the checks need not reach into the framework
// again.
struct Started
{
    QList<qint32> states; // of the bundles, in the order of their manifests' names
    QStringList messages;
};

// Starts the framework over the folder, whose manifests are named so that discovery finds them
// in the order wanted.
Started startFolder(FrameWork &framework, const TestFolder &folder)
{
    framework.addBundleFolders({ folder.path() });
    Started started;
    {
        // The capture covers the start alone; its texts are taken before the block ends and the
        // capture goes away.
        MessageCapture capture;
        framework.start();
        started.messages = capture.texts();
    }
    const QList<Bundle *> bundles = framework.getRun().bundles;
    for (Bundle *bundle : bundles)
        started.states.append(bundle->getState());
    return started;
}

TEST(LibraryFaults, FileThatIsNoSharedLibraryFailsOnlyItsBundle)
{
    // The first 200 bytes, so the file begins as a real library does and then breaks off.
    QByteArray truncated = fileBytes(QStringLiteral(KVX_PLAIN_LIBRARY)).left(200);
    struct Case
    {
        const char *label;
        QByteArray bytes; // empty with `folder` set: a folder of that name
        bool folder;
    } cases[] = {
        { "a text file", "This is not a library.\n", false },
        { "an empty file", QByteArray(), false },
        { "a truncated library", truncated, false },
        { "a folder", QByteArray(), true },
    };
    for (const Case &c : cases) {
        // Both types run with each bad file, eight starts in all, because they differ in whether a
        // failed load is told.
        for (const char *type : { "initialize", "onlyLoad" }) {
            SCOPED_TRACE(std::string(c.label) + ", " + type);
            TestFolder folder;
            // A folder under the library's name: the path exists, but there is no file to load.
            if (c.folder)
                folder.mkdir(QStringLiteral("libfake.so"));
            else
                folder.write(QStringLiteral("libfake.so"), c.bytes);
            const QString plain = copyLibrary(QStringLiteral(KVX_PLAIN_LIBRARY), folder.path());
            folder.write(QStringLiteral("a.manifest"),
                         manifestJson(QStringLiteral("Fake"), QStringLiteral("1.0.0.0"),
                                      QString::fromLatin1(type), { QStringLiteral("libfake.so") }));
            folder.write(QStringLiteral("b.manifest"),
                         manifestJson(QStringLiteral("After"), QStringLiteral("1.0.0.0"),
                                      QStringLiteral("onlyLoad"), { plain },
                                      { { QStringLiteral("Fake"), QStringLiteral("1.~.~.~") } }));

            FrameWork framework;
            const Started started = startFolder(framework, folder);

            // The states follow a.manifest and then b.manifest: the load of "Fake" fails, yet
            // "After" still becomes Active.
            EXPECT_EQ(started.states, QList<qint32>({ LoadFailed, Active }));
            // Only an "initialize" bundle's failed load is told, once.
            EXPECT_EQ(started.messages.size(), QByteArray(type) == "initialize" ? 1 : 0)
                << started.messages.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// A single bundle's activator fills the registry, and afterwards each service must be found under
// its own name.
TEST(LibraryFaults, ActivatorRegisteringTenThousandServices)
{
    TestFolder folder;
    const QString library = copyLibrary(QStringLiteral(KVX_MANY_SERVICES_LIBRARY), folder.path());
    folder.write(QStringLiteral("many.manifest"),
                 manifestJson(QStringLiteral("Many"), QStringLiteral("1.0.0.0"),
                              QStringLiteral("initialize"), { library }));

    FrameWork framework;
    // The framework has to outlive this call, since the registry asked below is reached through
    // it.
    const Started started = startFolder(framework, folder);
    IServiceRegistration *registry = framework.getRegistry();

    EXPECT_EQ(started.states, QList<qint32> { Active });
    EXPECT_TRUE(started.messages.isEmpty());
    // Hits are counted and checked once, so a broken registry gives one failure instead of
    // thousands. Comparing serviceName() also catches a lookup that returns some other service.
    int found = 0;
    for (int i = 0; i < 10000; ++i) {
        const QString name = QStringLiteral("service-%1").arg(i);
        IService *service = registry->getService(name);
        if (service && service->serviceName() == name)
            ++found;
    }
    EXPECT_EQ(found, 10000);
    // The names run from service-0 to service-9999, so this is the first one past the end: an
    // unknown name must give null even in a full registry.
    EXPECT_EQ(registry->getService(QStringLiteral("service-10000")), nullptr);
}

} // namespace
