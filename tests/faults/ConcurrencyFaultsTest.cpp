// Frameworks are independent, so a host may start several at once on different threads over one
// installation. Their bundles then share libraries, whose getbundle is called from those threads
// at the same time, and each framework lists and reads on worker threads of its own.

#include "BundleCallLog.h"
#include "FaultSupport.h"
#include "FrameWork.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Enough manifests for each framework's reading threads and enough folders for its listing
// threads; every bundle has an activator from one of three libraries.
const int folderCount = 35;
const int manifestsPerFolder = 60;
const int frameworkCount = 8;
// Under Wine every file the starts open costs a round trip to the Wine server, which all threads
// share: twenty rounds take minutes there, three still overlap every stage of eight starts.
const int rounds = underWine() ? 3 : 20;

class ConcurrencyFaults : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        installation = new TestFolder;
        const QString libraries[]
            = { QStringLiteral(KVX_TEST_BUNDLE_ALPHA), QStringLiteral(KVX_TEST_BUNDLE_BETA),
                QStringLiteral(KVX_TEST_BUNDLE_GAMMA) };
        for (int f = 0; f < folderCount; ++f) {
            const QString folder = installation->mkdir(QStringLiteral("bundles/%1").arg(f));
            QStringList names;
            for (const QString &library : libraries)
                names.append(copyLibrary(library, folder));
            for (int m = 0; m < manifestsPerFolder; ++m) {
                const int i = f * manifestsPerFolder + m;
                // A few names in two versions, so that the record has a choice to keep.
                const bool second = i % 10 == 9;
                installation->write(
                    QStringLiteral("bundles/%1/r%2.manifest").arg(f).arg(i),
                    manifestJson(QStringLiteral("R%1").arg(second ? i - 1 : i),
                                 second ? QStringLiteral("1.0.0.1") : QStringLiteral("1.0.0.0"),
                                 QStringLiteral("initialize"), { names.at(i % 3) }));
            }
        }
        installation->mkdir(QStringLiteral("records"));
    }

    static void TearDownTestSuite()
    {
        delete installation;
        installation = nullptr;
    }

    // A whole start with a new record; its outcome with the calls on its activators. Inside a
    // level of the start order bundles follow their addresses, so the calls are compared as a
    // set.
    static QStringList startOnce(const QString &recordName)
    {
        const QString record = installation->filePath(QStringLiteral("records/") + recordName);
        QFile::remove(record);
        FrameWork framework;
        framework.addBundleFolders({ installation->filePath(QStringLiteral("bundles")) });
        framework.setRecordPath(record);
        framework.start();
        QStringList outcome = startOutcome(framework, record);
        const BundleCallLog *log = findCallLog(*framework.getSharedMap());
        QStringList calls = log ? log->calls : QStringList();
        calls.sort();
        return outcome + calls;
    }

    static TestFolder *installation;
};

TestFolder *ConcurrencyFaults::installation = nullptr;

TEST_F(ConcurrencyFaults, FrameworksStartedAtOnceEachGiveTheSingleThreadResult)
{
    const QStringList reference = startOnce(QStringLiteral("reference.json"));
    ASSERT_GT(reference.size(), folderCount * manifestsPerFolder);

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<QStringList> outcomes(frameworkCount);
        // Every thread waits until all are ready, so that the starts overlap as much as they can.
        std::mutex mutex;
        std::condition_variable ready;
        int waiting = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < frameworkCount; ++t) {
            threads.emplace_back([&, t] {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (++waiting == frameworkCount)
                        ready.notify_all();
                    else
                        ready.wait(lock, [&] { return waiting == frameworkCount; });
                }
                outcomes[size_t(t)] = startOnce(QStringLiteral("framework-%1.json").arg(t));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        for (int t = 0; t < frameworkCount; ++t) {
            SCOPED_TRACE(t);
            EXPECT_EQ(firstDifference(reference, outcomes[size_t(t)]).toStdString(), std::string());
        }
    }
}

} // namespace
