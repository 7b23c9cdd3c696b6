/*
 * Checks how FrameWork keeps its configuration, calls host activators and treats the objects
 * handed to it. Most tests add RecordingActivator objects that append to one log per test, so a
 * single list shows the order of calls across activators. Each also keeps the registry and shared
 * map it received, which the tests compare with the framework's own or use to register and insert
 * things. No test starts a framework that has bundle folders, so only host activators are called.
 */
#include "FrameWork.h"
#include "ServiceRegistration.h"
#include "StartRun.h"

#include <gtest/gtest.h>

namespace {

// Records every call into a shared log, so that tests can check the order across activators.
class RecordingActivator : public IBundleActivator
{
public:
    RecordingActivator(const QString &name, QStringList *log)
        : name(name)
        , log(log)
    {
    }
    void initialize(IServiceRegistration *registry, SharedObjectMap *sharedObjects) override
    {
        this->registry = registry;
        this->sharedObjects = sharedObjects;
        log->append(name + QStringLiteral(" initialize"));
    }
    void start() override { log->append(name + QStringLiteral(" start")); }

    QString name;
    // Borrowed and used without a null check: the list must outlive every call the framework makes
    // to this activator.
    QStringList *log;
    // This and sharedObjects stay null until initialize has run, so a test can tell that the
    // framework handed them over.
    IServiceRegistration *registry = nullptr;
    SharedObjectMap *sharedObjects = nullptr;
};

class CountedObject : public ISharedObject
{
public:
    explicit CountedObject(int *deletions)
        : deletions(deletions)
    {
    }
    // Counts through a pointer to the test's own variable, since the object is gone by the time
    // the test looks. That variable must outlive the object.
    ~CountedObject() override { ++*deletions; }

private:
    int *deletions;
};

TEST(FrameWork, ConfigurationIsStoredAsGiven)
{
    FrameWork framework;
    framework.addBundleFolders({ QStringLiteral("a"), QStringLiteral("b") });
    // An empty list adds nothing and clears nothing. The later "a" is kept as a repeat, which
    // gives a, b, a.
    framework.addBundleFolders({});
    framework.addBundleFolders({ QStringLiteral("a") });
    EXPECT_EQ(framework.getBundleFolders(),
              QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a") }));

    framework.setRecordPath(QStringLiteral("first.json"));
    framework.setRecordPath(QStringLiteral("second.json"));
    EXPECT_EQ(framework.getRecordPath(), QStringLiteral("second.json"));

    QStringList log;
    RecordingActivator host(QStringLiteral("H"), &log);
    framework.addActivator(&host);
    framework.addActivator(nullptr);
    framework.addActivator(&host);
    // Null and repeated activators are stored as they come; start() is where null is passed over.
    // The empty log shows that adding an activator does not call it.
    EXPECT_EQ(framework.getHostActivators(), (QList<IBundleActivator *> { &host, nullptr, &host }));
    EXPECT_TRUE(log.isEmpty());
}

TEST(FrameWork, StartWithoutFoldersCallsHostActivatorsInOrder)
{
    FrameWork framework;
    QStringList log;
    RecordingActivator first(QStringLiteral("A"), &log);
    RecordingActivator second(QStringLiteral("B"), &log);
    framework.addActivator(&first);
    framework.addActivator(nullptr); // kept, never called
    framework.addActivator(&second);
    framework.addActivator(&first);
    framework.setRecordPath(QStringLiteral("/record/that/is/never/written.json"));
    framework.start();

    // Two full passes: every initialize comes before the first start. The activator added twice is
    // called twice in each pass, so both passes run A, B, A.
    EXPECT_EQ(log,
              QStringList({ QStringLiteral("A initialize"), QStringLiteral("B initialize"),
                            QStringLiteral("A initialize"), QStringLiteral("A start"),
                            QStringLiteral("B start"), QStringLiteral("A start") }));
    EXPECT_EQ(first.registry, framework.getRegistry());
    EXPECT_EQ(first.sharedObjects, framework.getSharedMap());
    EXPECT_EQ(second.registry, framework.getRegistry());

    // With no folders there is nothing to discover, so the bundle lists are empty, yet the run
    // still carries the record path.
    const StartRun &run = framework.getRun();
    EXPECT_TRUE(run.bundles.isEmpty());
    EXPECT_TRUE(run.resolvedBundles.isEmpty());
    EXPECT_TRUE(run.startList.isEmpty());
    EXPECT_EQ(run.recordPath, QStringLiteral("/record/that/is/never/written.json"));
}

TEST(FrameWork, RepeatedStartDoesNothing)
{
    FrameWork framework;
    QStringList log;
    RecordingActivator host(QStringLiteral("H"), &log);
    framework.addActivator(&host);
    framework.start();
    RecordingActivator late(QStringLiteral("L"), &log);
    // Added after the first start, so it gets neither call. The second start() does not catch up
    // on late activators.
    framework.addActivator(&late);
    framework.start();
    EXPECT_EQ(log, QStringList({ QStringLiteral("H initialize"), QStringLiteral("H start") }));
    // The run still holds the one activator known at the first start.
    EXPECT_EQ(framework.getRun().hostActivators.size(), 1);
}

TEST(FrameWork, DestructionDeletesSharedObjectsButNotActivatorsOrServices)
{
    int deletions = 0;
    QStringList log;
    RecordingActivator host(QStringLiteral("H"), &log);
    class Service : public IService
    {
    public:
        QString serviceName() const override { return QStringLiteral("svc"); }
    } service;
    {
        // On the heap so that it can be destroyed while the activator, the service and the counter
        // are still alive to be looked at.
        auto *framework = new FrameWork;
        framework->addActivator(&host);
        framework->start();
        // An ASSERT, because the next lines go through this pointer.
        ASSERT_NE(host.sharedObjects, nullptr);
        host.sharedObjects->insert(QStringLiteral("one"), new CountedObject(&deletions));
        host.sharedObjects->insert(QStringLiteral("two"), new CountedObject(&deletions));
        ASSERT_TRUE(host.registry->registerService(&service));
        delete framework;
    }
    // Both inserted objects were deleted with the framework, each exactly once.
    EXPECT_EQ(deletions, 2);
    // The service and the activator live on the stack, so the framework must not delete them.
    // Reading both after its destruction shows that they are still usable.
    EXPECT_EQ(service.serviceName(), QStringLiteral("svc"));
    EXPECT_EQ(host.name, QStringLiteral("H"));
}

TEST(FrameWork, TwoFrameworksHaveSeparateRegistries)
{
    FrameWork first;
    FrameWork second;
    class Service : public IService
    {
    public:
        QString serviceName() const override { return QStringLiteral("svc"); }
    } service;
    ASSERT_TRUE(first.getRegistry()->registerService(&service));
    // The same name is looked up in the other framework, so a registry shared between the two
    // would return the service here.
    EXPECT_EQ(second.getRegistry()->getService(QStringLiteral("svc")), nullptr);
    EXPECT_NE(first.getSharedMap(), second.getSharedMap());
}

} // namespace
