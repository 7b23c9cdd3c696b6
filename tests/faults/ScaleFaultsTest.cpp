// A Required chain of 100,000 bundles: every step of the start that follows links must get
// through it without deep recursion and without a pass per link.

#include "Bundle.h"
#include "FaultSupport.h"
#include "FrameWork.h"
#include "StartRun.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Under Wine, writing and finding a hundred thousand files in one folder takes most of an hour
// (each name is looked up without regard to case, against the whole folder): there the chain has
// ten thousand links, still far deeper than any call stack a recursion could take.
const int chainLength = underWine() ? 10000 : 100000;

QString chainName(int i)
{
    return QStringLiteral("C%1").arg(i);
}

QByteArray chainManifest(int i, const QString &next)
{
    return manifestJson(chainName(i), QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad"),
                        { QStringLiteral("lib.so") }, { { next, QStringLiteral("~.~.~.~") } });
}

// C0 requires C1, which requires C2, ... C99999 requires Tail, which is installed in a folder of
// its own (or not), so that each case adds only that folder.
class ScaleFaults : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        chain = new TestFolder;
        // Spread over folders of a thousand, as an installation would be.
        for (int i = 0; i < chainLength; ++i) {
            const QString next = i + 1 < chainLength ? chainName(i + 1) : QStringLiteral("Tail");
            const QString subFolder = chain->filePath(QString::number(i / 1000));
            if (i % 1000 == 0)
                QDir().mkpath(subFolder);
            QFile file(subFolder + QStringLiteral("/c%1.manifest").arg(i));
            if (file.open(QIODevice::WriteOnly))
                file.write(chainManifest(i, next));
        }
    }
    static void TearDownTestSuite()
    {
        delete chain;
        chain = nullptr;
    }

    // Discovery, then every stage up to the start order, with no loading.
    std::unique_ptr<FrameWork> startUpToOrder(const QStringList &extraFolders)
    {
        auto framework = std::make_unique<FrameWork>();
        framework->addBundleFolders(QStringList { chain->path() } + extraFolders);
        framework->setRecordPath(extras.filePath(QStringLiteral("selection.json")));
        StartOptions options;
        options.reach = StartReach::Order;
        framework->start(options);
        return framework;
    }

    QString tailFolder(const QString &label, const QString &version)
    {
        extras.write(label + QStringLiteral("/tail.manifest"),
                     manifestJson(QStringLiteral("Tail"), version, QStringLiteral("onlyLoad"),
                                  { QStringLiteral("lib.so") }));
        return extras.filePath(label);
    }

    static TestFolder *chain;
    TestFolder extras;
};

TestFolder *ScaleFaults::chain = nullptr;

// One test for all four endings of the chain, so that its 100,000 files are written only once.
TEST_F(ScaleFaults, RequiredChainOfOneHundredThousand)
{
    {
        SCOPED_TRACE("the chain ends in an installed bundle: it starts from the end");
        const auto framework
            = startUpToOrder({ tailFolder(QStringLiteral("tail"), QStringLiteral("1.0.0.0")) });
        const QList<Bundle *> order = framework->getRun().startList;

        ASSERT_EQ(order.size(), chainLength + 1);
        EXPECT_EQ(order.first()->getName(), QStringLiteral("Tail"));
        bool inOrder = true;
        for (int i = 1; i <= chainLength; ++i)
            inOrder = inOrder && order[i]->getName() == chainName(chainLength - i);
        EXPECT_TRUE(inOrder);
    }
    {
        SCOPED_TRACE("the end is missing: the whole chain is unresolved");
        const auto framework = startUpToOrder({});
        const StartRun &run = framework->getRun();

        EXPECT_EQ(run.bundles.size(), chainLength);
        EXPECT_TRUE(run.resolvedBundles.isEmpty());
        EXPECT_TRUE(run.startList.isEmpty());
    }
    {
        // Two versions of Tail make version selection group the candidates: the whole chain and
        // the Tail it is linked to form one group; the other Tail cannot replace that one, which
        // is used.
        SCOPED_TRACE("two versions of the end compete: the chain is one candidate group");
        const auto framework
            = startUpToOrder({ tailFolder(QStringLiteral("one"), QStringLiteral("1.0.0.0")),
                               tailFolder(QStringLiteral("two"), QStringLiteral("2.0.0.0")) });
        const StartRun &run = framework->getRun();

        EXPECT_EQ(run.resolvedBundles.size(), chainLength + 2);
        const QList<Bundle *> order = run.startList;
        ASSERT_EQ(order.size(), chainLength + 1);
        EXPECT_EQ(order.first()->getName(), QStringLiteral("Tail"));
        EXPECT_EQ(order.first()->getVersion(), QStringLiteral("1.0.0.0"));
        EXPECT_EQ(order.last()->getName(), chainName(0));
    }
    {
        SCOPED_TRACE("the end requires the start: a cycle starts nothing");
        extras.write(QStringLiteral("cycle/tail.manifest"),
                     manifestJson(QStringLiteral("Tail"), QStringLiteral("1.0.0.0"),
                                  QStringLiteral("onlyLoad"), { QStringLiteral("lib.so") },
                                  { { chainName(0), QStringLiteral("1.~.~.~") } }));
        const auto framework = startUpToOrder({ extras.filePath(QStringLiteral("cycle")) });
        const StartRun &run = framework->getRun();

        EXPECT_EQ(run.resolvedBundles.size(), chainLength + 1);
        EXPECT_TRUE(run.startList.isEmpty());
    }
}

} // namespace
