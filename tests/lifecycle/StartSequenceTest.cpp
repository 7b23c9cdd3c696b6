#include "Bundle.h"
#include "BundleCallLog.h"
#include "BundleManager.h"
#include "FrameWork.h"
#include "ManifestFormat.h"
#include "MessageGuard.h"
#include "ServiceRegistration.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

#include <stdexcept>

namespace {

// The file the loader is given for a "LoadDLL" entry of the bundle's manifest.
QString libraryPath(const Bundle *bundle, const QString &entry)
{
    return ManifestFormat::libraryPath(bundle->getManifestPath(), entry);
}

// The host's activator: logs into the same call log as the bundles.
class HostRecorder : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *, SharedObjectMap *sharedObjects) override
    {
        log = callLogIn(sharedObjects);
        log->calls.append(QStringLiteral("host initialize"));
    }
    void start() override { log->calls.append(QStringLiteral("host start")); }

    BundleCallLog *log = nullptr;
};

// A host activator whose initialize throws, and which logs whatever is called.
class HostThrower : public IBundleActivator
{
public:
    void initialize(IServiceRegistration *, SharedObjectMap *sharedObjects) override
    {
        callLogIn(sharedObjects)->calls.append(QStringLiteral("thrower host initialize"));
        throw std::runtime_error("the host gave up");
    }
    void start() override { started = true; }

    bool started = false;
};

// A whole start on an installation in a temporary folder: real manifests, copies of the built
// test libraries, discovery, resolution, selection, ordering and loading.
class StartSequence : public ::testing::Test
{
protected:
    // Installs bundle NAME VERSION in a folder of its own with a copy of the library.
    void install(const QString &name, const QString &version, const char *builtLibrary,
                 const QList<QStringList> &dependencies = {})
    {
        const QString relative = name + QLatin1Char('-') + version;
        const QString manifest
            = folder.write(relative + QLatin1String("/bundle.manifest"),
                           manifestJson(name, version, QStringLiteral("initialize"),
                                        { QStringLiteral("bundle.so") }, dependencies));
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(builtLibrary),
                                QFileInfo(manifest).absolutePath() + QLatin1String("/bundle.so")));
    }

    void writeRecord(const QList<QStringList> &entries)
    {
        QJsonArray array;
        for (const QStringList &entry : entries) {
            QJsonObject object;
            object.insert(QStringLiteral("BundleName"), entry.value(0));
            object.insert(QStringLiteral("BundleVersion"), entry.value(1));
            array.append(object);
        }
        folder.write(QStringLiteral("record.json"), QJsonDocument(array).toJson());
    }

    void start()
    {
        framework.addBundleFolders({ folder.path() });
        framework.setRecordPath(folder.filePath(QStringLiteral("record.json")));
        framework.addActivator(&host);
        framework.start();
    }

    Bundle *find(const QString &name, const QString &version) const
    {
        for (Bundle *bundle : framework.getRun().bundles) {
            if (bundle->getName() == name && bundle->getVersion() == version)
                return bundle;
        }
        return nullptr;
    }

    // The framework loads through the canonical path; Qt knows a library by the text it was
    // loaded under, so ask under both.
    static bool libraryLoaded(const Bundle *bundle)
    {
        const QString path = libraryPath(bundle, QStringLiteral("bundle.so"));
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return QLibrary(path).isLoaded()
            || (!canonical.isEmpty() && QLibrary(canonical).isLoaded());
    }

    QStringList calls() const { return host.log ? host.log->calls : QStringList(); }

    TestFolder folder;
    FrameWork framework;
    HostRecorder host;
};

const QString v1 = QStringLiteral("1.0.0.0");
const QString v2 = QStringLiteral("2.0.0.0");

// A host passes paths as its platform spells them: on Windows with a drive letter and
// backslashes, in the folders, the record path and the manifests' library entries, whose case
// need not match the file's there. Each is found as Qt's own spelling is, the "64.dll" file
// preferred as ever.
TEST_F(StartSequence, PathsInThePlatformsOwnSpellingStartAlike)
{
    folder.write(QStringLiteral("bundles/x/x.manifest"),
                 manifestJson(QStringLiteral("X"), v1, QStringLiteral("initialize"),
#ifdef Q_OS_WIN
                              { QStringLiteral("Lib\\X.DLL") }
#else
                              { QStringLiteral("lib/x.dll") }
#endif
                              ));
    folder.mkdir(QStringLiteral("bundles/x/lib"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KVX_TEST_BUNDLE_ALPHA),
                            folder.filePath(QStringLiteral("bundles/x/lib/x64.dll"))));
    const QString bundles = QDir::toNativeSeparators(folder.filePath(QStringLiteral("bundles")));
    const QString record = QDir::toNativeSeparators(folder.filePath(QStringLiteral("record.json")));
#ifdef Q_OS_WIN
    ASSERT_TRUE(bundles.contains(QLatin1String(":\\"))) << qPrintable(bundles);
#endif

    framework.addBundleFolders({ bundles });
    framework.setRecordPath(record);
    framework.start();

    EXPECT_EQ(framework.getRun().manifestPaths,
              QStringList { folder.filePath(QStringLiteral("bundles/x/x.manifest")) });
    const Bundle *x = find(QStringLiteral("X"), v1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->getState(), Active);
    EXPECT_TRUE(libraryPath(x, x->getLibraries().value(0)).endsWith(QLatin1String("64.dll")));
    EXPECT_EQ(framework.getRun().recordOutcome, RecordOutcome::Written);
    QFile written(record);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_TRUE(written.readAll().contains("\"BundleName\": \"X\""));
}

TEST_F(StartSequence, BundlesThenHostInitialiseThenStartInRequiredOrder)
{
    // Y requires X; X's folder sorts after Y's, so only ordering puts X first.
    install(QStringLiteral("Y"), v1, KVX_TEST_BUNDLE_BETA,
            { { QStringLiteral("X"), QStringLiteral("1.~.~.~"), QStringLiteral("Required") } });
    install(QStringLiteral("X"), v1, KVX_TEST_BUNDLE_ALPHA);
    start();

    EXPECT_EQ(calls(),
              QStringList({ QStringLiteral("alpha initialize"), QStringLiteral("beta initialize"),
                            QStringLiteral("host initialize"), QStringLiteral("alpha start"),
                            QStringLiteral("beta start"), QStringLiteral("beta uses alpha"),
                            QStringLiteral("host start") }));
    EXPECT_EQ(find(QStringLiteral("X"), v1)->getState(), Active);
    EXPECT_EQ(find(QStringLiteral("Y"), v1)->getState(), Active);
}

// Bundle code that throws costs only its own bundle: the start goes on around it, in its usual
// order, and keeps which call threw and what it said.
TEST_F(StartSequence, WhatBundleCodeThrowsStaysInTheStart)
{
    install(QStringLiteral("A"), v1, KVX_TEST_BUNDLE_ALPHA);
    install(QStringLiteral("B"), v1, KVX_TEST_BUNDLE_THROW_GETBUNDLE);
    install(QStringLiteral("C"), v1, KVX_TEST_BUNDLE_THROW_INITIALIZE);
    install(QStringLiteral("D"), v1, KVX_TEST_BUNDLE_THROW_START);
    // E requires the bundle whose initialize throws; its state is not looked at.
    install(QStringLiteral("E"), v1, KVX_TEST_BUNDLE_BETA,
            { { QStringLiteral("C"), QStringLiteral("1") } });
    HostThrower thrower;
    framework.addActivator(&thrower);
    MessageCapture capture;
    start();

    // getbundle or initialize throwing: the bundle did not come up, and is never started; start
    // throwing: the bundle stays Initialized.
    EXPECT_EQ(find(QStringLiteral("A"), v1)->getState(), Active);
    EXPECT_EQ(find(QStringLiteral("B"), v1)->getState(), LoadFailed);
    EXPECT_EQ(find(QStringLiteral("B"), v1)->getActivator(), nullptr);
    EXPECT_EQ(find(QStringLiteral("C"), v1)->getState(), LoadFailed);
    EXPECT_EQ(find(QStringLiteral("D"), v1)->getState(), Initialized);
    EXPECT_EQ(find(QStringLiteral("E"), v1)->getState(), Active);
    EXPECT_EQ(
        calls(),
        QStringList({ QStringLiteral("alpha initialize"), QStringLiteral("thrower initialize"),
                      QStringLiteral("thrower initialize"), QStringLiteral("beta initialize"),
                      QStringLiteral("thrower host initialize"), QStringLiteral("host initialize"),
                      QStringLiteral("alpha start"), QStringLiteral("thrower start"),
                      QStringLiteral("beta start"), QStringLiteral("beta uses alpha"),
                      QStringLiteral("host start") }));
    EXPECT_FALSE(thrower.started);
    EXPECT_TRUE(capture.texts().isEmpty()) << qPrintable(capture.texts().join(QLatin1Char('\n')));

    const QVector<CallFailure> failures = framework.getRun().facts.callFailures();
    ASSERT_EQ(failures.size(), 4);
    struct Expected
    {
        ForeignCall call;
        qint32 position;
        qint32 hostActivator;
        bool standard;
        const char *what;
    } expected[] = {
        { ForeignCall::GetBundle, find(QStringLiteral("B"), v1)->getPosition(), -1, true,
          "no activator today" },
        { ForeignCall::Initialize, find(QStringLiteral("C"), v1)->getPosition(), -1, true,
          "initialize gave up" },
        // The host's activators are numbered in the order they were added: the thrower first.
        { ForeignCall::Initialize, -1, 0, true, "the host gave up" },
        { ForeignCall::Start, find(QStringLiteral("D"), v1)->getPosition(), -1, false, "" },
    };
    for (int i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(failures.at(i).site.call, expected[i].call);
        EXPECT_EQ(failures.at(i).site.position, expected[i].position);
        EXPECT_EQ(failures.at(i).site.hostActivator, expected[i].hostActivator);
        EXPECT_EQ(failures.at(i).standard, expected[i].standard);
        EXPECT_EQ(failures.at(i).what, QLatin1String(expected[i].what));
    }
}

// The registry's answers stay as they were; the facts add who asked. Two bundles on one library
// ask for one service name: the first gets it, the second is refused and told so.
TEST_F(StartSequence, FactsKeepWhoRegisteredEachServiceAndWhoWasRefused)
{
    install(QStringLiteral("First"), v1, KVX_TEST_BUNDLE_ALPHA);
    install(QStringLiteral("Second"), v1, KVX_TEST_BUNDLE_ALPHA);
    install(QStringLiteral("Third"), v1, KVX_TEST_BUNDLE_GAMMA);
    start();

    const qint32 first = find(QStringLiteral("First"), v1)->getPosition();
    const qint32 second = find(QStringLiteral("Second"), v1)->getPosition();
    const qint32 third = find(QStringLiteral("Third"), v1)->getPosition();
    const QVector<ServiceFact> services = framework.getRun().facts.services();
    ASSERT_EQ(services.size(), 3);
    const struct
    {
        const char *name;
        RegistryEvent event;
        qint32 position;
    } expected[] = {
        { "alpha", RegistryEvent::Registered, first },
        { "alpha", RegistryEvent::Refused, second },
        { "gamma", RegistryEvent::Registered, third },
    };
    for (int i = 0; i < services.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(services.at(i).name, QLatin1String(expected[i].name));
        EXPECT_EQ(services.at(i).event, expected[i].event);
        EXPECT_EQ(services.at(i).position, expected[i].position);
        EXPECT_EQ(services.at(i).hostActivator, -1);
    }
    EXPECT_TRUE(calls().contains(QStringLiteral("alpha cannot register")));
    EXPECT_EQ(framework.getRegistry()->getServiceNames(),
              QStringList({ QStringLiteral("alpha"), QStringLiteral("gamma") }));
}

TEST_F(StartSequence, CycleStartsNoBundleButTheHostActivators)
{
    install(QStringLiteral("X"), v1, KVX_TEST_BUNDLE_ALPHA,
            { { QStringLiteral("Y"), QStringLiteral("1"), QStringLiteral("Required") } });
    install(QStringLiteral("Y"), v1, KVX_TEST_BUNDLE_BETA,
            { { QStringLiteral("X"), QStringLiteral("1"), QStringLiteral("Required") } });
    install(QStringLiteral("Z"), v1, KVX_TEST_BUNDLE_GAMMA);
    start();

    EXPECT_TRUE(framework.getRun().startList.isEmpty());
    EXPECT_EQ(calls(),
              QStringList({ QStringLiteral("host initialize"), QStringLiteral("host start") }));
    for (Bundle *bundle : framework.getRun().bundles) {
        EXPECT_EQ(bundle->getState(), Resolved) << qPrintable(bundle->getName());
        EXPECT_FALSE(libraryLoaded(bundle)) << qPrintable(bundle->getName());
    }
}

TEST_F(StartSequence, CycleAmongVersionsLeftOutStillStartsNothing)
{
    // The record keeps version 2 of P and Q, so the version 1 pair, which requires each other,
    // is not chosen; their cycle still stops the start.
    install(QStringLiteral("P"), v1, KVX_TEST_BUNDLE_ALPHA,
            { { QStringLiteral("Q"), QStringLiteral("1"), QStringLiteral("Required") } });
    install(QStringLiteral("Q"), v1, KVX_TEST_BUNDLE_BETA,
            { { QStringLiteral("P"), QStringLiteral("1"), QStringLiteral("Required") } });
    install(QStringLiteral("P"), v2, KVX_TEST_BUNDLE_GAMMA);
    writeRecord({ { QStringLiteral("P"), v2 }, { QStringLiteral("Q"), v2 } });
    start();

    EXPECT_TRUE(framework.getRun().startList.isEmpty());
    EXPECT_EQ(calls(),
              QStringList({ QStringLiteral("host initialize"), QStringLiteral("host start") }));
    EXPECT_FALSE(libraryLoaded(find(QStringLiteral("P"), v2)));
}

TEST_F(StartSequence, BundleWhoseRequiredVersionWasNotChosenStaysResolved)
{
    // The record names Core 3, which is not installed: neither Core version is chosen, while
    // App, recorded with its own version and linked to Core 1, is. App can never start; the
    // independent Tool starts as usual.
    install(QStringLiteral("Core"), v1, KVX_TEST_BUNDLE_ALPHA);
    install(QStringLiteral("Core"), v2, KVX_TEST_BUNDLE_ALPHA);
    install(QStringLiteral("App"), v1, KVX_TEST_BUNDLE_BETA,
            { { QStringLiteral("Core"), QStringLiteral("1"), QStringLiteral("Required") } });
    install(QStringLiteral("Tool"), v1, KVX_TEST_BUNDLE_GAMMA);
    writeRecord({ { QStringLiteral("Core"), QStringLiteral("3.0.0.0") },
                  { QStringLiteral("App"), v1 },
                  { QStringLiteral("Tool"), v1 } });
    start();

    Bundle *app = find(QStringLiteral("App"), v1);
    Bundle *tool = find(QStringLiteral("Tool"), v1);
    EXPECT_EQ(framework.getRun().startList, QList<Bundle *>({ tool }));
    EXPECT_EQ(app->getState(), Resolved);
    EXPECT_FALSE(libraryLoaded(app));
    EXPECT_EQ(tool->getState(), Active);
    EXPECT_EQ(calls(),
              QStringList({ QStringLiteral("gamma initialize"), QStringLiteral("host initialize"),
                            QStringLiteral("gamma start"), QStringLiteral("host start") }));
}

// Beyond a few hundred manifests the reading runs on threads, and the bundle objects land wherever
// those threads allocate them: the order within a level must still be the installation's own, the
// same in every start. Every other bundle requires Base, so the order has two levels.
TEST(StartSequenceOrder, StartsOfThousandsOfBundlesGiveOneOrder)
{
    TestFolder folder;
    ASSERT_TRUE(QFile::copy(QStringLiteral(KVX_TEST_BUNDLE_NO_ENTRY),
                            folder.filePath(QStringLiteral("plain.so"))));
    const int count = 3000;
    folder.write(QStringLiteral("base/base.manifest"),
                 manifestJson(QStringLiteral("Base"), v1, QStringLiteral("onlyLoad"),
                              { QStringLiteral("../plain.so") }));
    for (int i = 0; i < count; ++i) {
        QList<QStringList> dependencies;
        if (i % 2)
            dependencies.append({ QStringLiteral("Base"), QStringLiteral("1") });
        folder.write(QStringLiteral("f%1/b%2.manifest").arg(i % 30).arg(i),
                     manifestJson(QStringLiteral("B%1").arg(i), v1, QStringLiteral("onlyLoad"),
                                  { QStringLiteral("../plain.so") }, dependencies));
    }

    QList<QStringList> orders;
    for (int run = 0; run < 2; ++run) {
        FrameWork framework;
        framework.addBundleFolders({ folder.path() });
        framework.start();
        const QList<Bundle *> order = framework.getRun().startList;
        ASSERT_EQ(order.size(), count + 1);
        QStringList manifests;
        int level = 0;
        for (int i = 0; i < order.size(); ++i) {
            const int nextLevel = order.at(i)->getRequiredBundles().isEmpty() ? 0 : 1;
            // Within a level, discovery order.
            if (i > 0 && nextLevel == level)
                EXPECT_LT(order.at(i - 1)->getPosition(), order.at(i)->getPosition()) << i;
            EXPECT_GE(nextLevel, level) << i;
            EXPECT_EQ(order.at(i)->getState(), Active) << i;
            level = nextLevel;
            manifests.append(order.at(i)->getManifestPath());
        }
        orders.append(manifests);
    }
    EXPECT_EQ(orders.at(0), orders.at(1));
}

} // namespace

// The manager's own interface: start runs every stage over the paths given, keeps the bundles of
// the manifests that were read in path order (a missing one gives none), and hands the host's
// activators the registry and the shared object map, initialised and then started.
TEST(BundleManagerStart, RunsEveryStageOverThePathsGiven)
{
    class Host : public IBundleActivator
    {
    public:
        void initialize(IServiceRegistration *given, SharedObjectMap *map) override
        {
            calls.append(QStringLiteral("initialize"));
            registry = given;
            sharedMap = map;
        }
        void start() override { calls.append(QStringLiteral("start")); }

        QStringList calls;
        IServiceRegistration *registry = nullptr;
        SharedObjectMap *sharedMap = nullptr;
    };
    TestFolder folder;
    const QStringList libraries { QStringLiteral("missing.so") };
    const QString first
        = folder.write(QStringLiteral("1.manifest"),
                       manifestJson(QStringLiteral("First"), "1.0.0.0", "onlyLoad", libraries));
    const QString third
        = folder.write(QStringLiteral("3.manifest"),
                       manifestJson(QStringLiteral("Third"), "1.0.0.0", "onlyLoad", libraries));
    ServiceRegistration registry;
    SharedObjectMap sharedMap;
    Host one;
    Host two;
    BundleManager manager(&registry, &sharedMap);
    manager.start({ first, folder.filePath(QStringLiteral("2.manifest")), third }, QString(),
                  { &one, &two });

    QStringList names;
    for (const Bundle *bundle : manager.getBundles())
        names.append(bundle->getName());
    EXPECT_EQ(names, QStringList({ QStringLiteral("First"), QStringLiteral("Third") }));
    EXPECT_EQ(manager.getResolvedBundles(), manager.getBundles());
    EXPECT_EQ(manager.getStartList().size(), 2);
    for (const Bundle *bundle : manager.getStartList())
        EXPECT_EQ(bundle->getState(), LoadFailed);
    EXPECT_EQ(manager.getHostActivators(), (QList<IBundleActivator *> { &one, &two }));
    for (const Host *host : { &one, &two }) {
        EXPECT_EQ(host->calls,
                  QStringList({ QStringLiteral("initialize"), QStringLiteral("start") }));
        EXPECT_EQ(host->registry, &registry);
        EXPECT_EQ(host->sharedMap, &sharedMap);
    }
}
