// Starts under tight resource limits. Listing folders and reading manifests use worker threads,
// which together hold more descriptors, memory and threads than the calling thread alone: what
// they cannot do must be done again on the calling thread, so that every start below gives exactly
// what a start without the limit gives, record file included.

#include "Bundle.h"
#include "BundleManager.h"
#include "FaultSupport.h"
#include "FrameWork.h"
#include "ManifestReader.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#ifdef _WIN32

// The limits below are POSIX resource limits (descriptors, address space, processes) set in a
// forked child; Windows has neither the limits nor fork, so there is nothing to set them on.
TEST(LimitFaults, StartGivesTheResultOfAStartWithoutTheLimit)
{
    GTEST_SKIP() << "POSIX resource limits in a forked child: Windows has neither";
}

#else

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Enough folders for the listing threads and enough manifests for every reading thread there is
// (one per core, at most sixteen).
const int folderCount = 256;
const int manifestsPerFolder = 64;
// The largest manifests there may be, each at the head of a run of manifests that one reading
// thread claims, so that the threads read them at the same time. Their version is one text of
// almost all the file, far longer than a version may be, so the reader keeps only its first
// units: a read takes about the file's bytes, in a buffer too large to come from memory the
// allocator already holds, so each needs address space of its own.
const int bigManifests = 4;
const qint64 bigManifestBytes = maximumManifestSize;
const qint64 bigReadPeak = bigManifestBytes;

QString bundleName(int i)
{
    return QStringLiteral("N%1").arg(i);
}

QString folderName(int f)
{
    return QStringLiteral("%1").arg(f, 3, 10, QLatin1Char('0'));
}

// Every eighth bundle is a second, higher major version of the one before; some require a bundle
// of about half their number, a few one that is not installed.
QByteArray manifestFor(int i, const QString &library)
{
    const bool second = i % 8 == 7;
    QList<QStringList> dependencies;
    if (i > 0 && i % 5 == 0) {
        const int required = (i / 2) - (i / 2) % 8;
        dependencies.append({ bundleName(required), QStringLiteral("1.~.~.~") });
    }
    if (i % 97 == 3)
        dependencies.append({ QStringLiteral("Missing"), QStringLiteral("~.~.~.~") });
    return manifestJson(second ? bundleName(i - 1) : bundleName(i),
                        second ? QStringLiteral("2.0.0.0") : QStringLiteral("1.0.0.0"),
                        QStringLiteral("onlyLoad"), { library }, dependencies);
}

QByteArray bigManifest(int i, const QString &library)
{
    const QByteArray head = "{\"Bundle Name\": \"Big" + QByteArray::number(i)
        + "\", \"BundleType\": \"onlyLoad\", \"LoadDLL\": [\"" + library.toUtf8()
        + "\"], \"Bundle Version\": \"";
    const QByteArray tail = "\"}";
    return head + QByteArray(int(bigManifestBytes) - head.size() - tail.size(), '1') + tail;
}

qint64 addressSpaceInUse()
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long pages = -1;
    const int read = std::fscanf(statm, "%ld", &pages);
    std::fclose(statm);
    return read == 1 ? qint64(pages) * sysconf(_SC_PAGESIZE) : -1;
}

// The stack that a new thread gets, which comes out of the address space.
qint64 defaultStackSize()
{
    pthread_attr_t attributes;
    size_t size = 8 * 1024 * 1024;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    return qint64(size);
}

bool setLimit(int resource, rlim_t value)
{
    const rlimit limit { value, value };
    return setrlimit(resource, &limit) == 0;
}

class LimitFaults : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        installation = new TestFolder;
        for (int f = 0; f < folderCount; ++f) {
            const QString folder = installation->mkdir(QStringLiteral("bundles/") + folderName(f));
            const QString library = copyLibrary(QStringLiteral(KVX_PLAIN_LIBRARY), folder);
            for (int m = 0; m < manifestsPerFolder; ++m) {
                const int i = f * manifestsPerFolder + m;
                installation->write(
                    QStringLiteral("bundles/%1/m%2.manifest").arg(folderName(f)).arg(i),
                    manifestFor(i, library));
            }
        }
        installation->write(QStringLiteral("previous.json"),
                            recordJson({ { bundleName(6), QStringLiteral("1.0.0.0") },
                                         { bundleName(14), QStringLiteral("2.0.0.0") },
                                         { QStringLiteral("Gone"), QStringLiteral("1.0.0.0") } }));
        installation->mkdir(QStringLiteral("runs"));
        openToEveryone(installation->path());
        reference = new QStringList(startOnce(QStringLiteral("reference"), false));
    }

    static void TearDownTestSuite()
    {
        delete reference;
        reference = nullptr;
        delete installation;
        installation = nullptr;
    }

    // The big manifests, written when a case needs them: each heads a folder of as many
    // manifests as one reading thread claims at a time.
    static void writeBigManifests()
    {
        if (QFileInfo::exists(installation->filePath(QStringLiteral("big"))))
            return;
        for (int b = 0; b < bigManifests; ++b) {
            const QString folder = installation->mkdir(QStringLiteral("big/%1").arg(b));
            const QString library = copyLibrary(QStringLiteral(KVX_PLAIN_LIBRARY), folder);
            installation->write(QStringLiteral("big/%1/0-big.manifest").arg(b),
                                bigManifest(b, library));
            for (int m = 1; m < 64; ++m)
                installation->write(QStringLiteral("big/%1/m%2.manifest").arg(b).arg(m),
                                    manifestFor(100000 + b * 64 + m, library));
        }
        openToEveryone(installation->filePath(QStringLiteral("big")));
    }

    // A full start over the installation (the big manifests first, when asked for), its record
    // starting as the previous one.
    static QStringList startOnce(const QString &label, bool withBig)
    {
        const QString record = installation->filePath(QStringLiteral("runs/") + label + ".json");
        QFile::remove(record);
        QFile::copy(installation->filePath(QStringLiteral("previous.json")), record);
        FrameWork framework;
        if (withBig)
            framework.addBundleFolders({ installation->filePath(QStringLiteral("big")) });
        framework.addBundleFolders({ installation->filePath(QStringLiteral("bundles")) });
        framework.setRecordPath(record);
        framework.start();
        return startOutcome(framework, record);
    }

    // The same start in a child under the limit that `limit` sets (false: it could not be set);
    // the child hands its outcome back in a file.
    static int startInChild(const QString &label, bool withBig, const std::function<bool()> &limit,
                            bool unprivileged, QStringList &outcome)
    {
        const QString outcomePath
            = installation->filePath(QStringLiteral("runs/") + label + ".outcome");
        QFile::remove(outcomePath);
        const int code = runInChild(
            [&] {
                if (!limit())
                    return 2;
                const QStringList lines = startOnce(label, withBig);
                QFile file(outcomePath);
                if (!file.open(QIODevice::WriteOnly))
                    return 3;
                file.write(lines.join(QLatin1Char('\n')).toUtf8());
                return 0;
            },
            unprivileged);
        outcome = QString::fromUtf8(fileBytes(outcomePath)).split(QLatin1Char('\n'));
        return code;
    }

    static TestFolder *installation;
    static QStringList *reference;
};

TestFolder *LimitFaults::installation = nullptr;
QStringList *LimitFaults::reference = nullptr;

TEST_F(LimitFaults, StartGivesTheResultOfAStartWithoutTheLimit)
{
    ASSERT_GT(reference->size(), folderCount * manifestsPerFolder);
    struct Case
    {
        const char *label;
        std::function<bool()> limit;
        bool unprivileged; // run as nobody
        bool addressSpace; // a limit on the address space, meaningless under a sanitizer
    } cases[] = {
        { "sixteen descriptors", [] { return setLimit(RLIMIT_NOFILE, 16); }, false, false },
        { "ten descriptors", [] { return setLimit(RLIMIT_NOFILE, 10); }, false, false },
        // Room for the stacks, for one big manifest's read with some to spare and so for a few
        // reading threads, but not for a read on each of them at once.
        { "an address space too small for every thread's big manifest",
          [] {
              const qint64 inUse = addressSpaceInUse();
              return inUse > 0
                  && setLimit(RLIMIT_AS, rlim_t(inUse + 16 * defaultStackSize() + 3 * bigReadPeak));
          },
          false, true },
        { "no thread can be created", [] { return setLimit(RLIMIT_NPROC, 1); }, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.addressSpace && underSanitizer()) {
            std::printf("skipped under a sanitizer: %s\n", c.label);
            continue;
        }
        if (c.unprivileged && geteuid() != 0) {
            std::printf("skipped, needs root to become nobody: %s\n", c.label);
            continue;
        }
        // The big manifests only where the address space is limited: they would make every
        // other case slow, most of all under a sanitizer.
        const bool withBig = c.addressSpace;
        if (withBig)
            writeBigManifests();
        const QStringList expected
            = withBig ? startOnce(QStringLiteral("big-reference"), true) : *reference;
        QStringList outcome;
        ASSERT_EQ(startInChild(QString::fromLatin1(c.label).replace(QLatin1Char(' '), '-'), withBig,
                               c.limit, c.unprivileged, outcome),
                  0);
        EXPECT_EQ(firstDifference(expected, outcome).toStdString(), std::string());
    }
}

} // namespace

#endif // _WIN32
