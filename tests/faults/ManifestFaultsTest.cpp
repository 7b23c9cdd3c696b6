// Manifests and records that no one would write by hand: tens of megabytes, deep nesting, and
// bytes that are not UTF-8 in every place where the framework reads text.

#include "Bundle.h"
#include "FaultSupport.h"
#include "FileAccess.h"
#include "FrameWork.h"
#include "ManifestCipher.h"
#include "ManifestReader.h"
#include "StartRun.h"
#include "TestFiles.h"
#include "VersionSelector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

const int megabyte = 1024 * 1024;

QByteArray paddedManifest(const QString &name, int paddingBytes)
{
    QJsonObject object = QJsonDocument::fromJson(manifestJson(name, QStringLiteral("1.0.0.0"),
                                                              QStringLiteral("onlyLoad"),
                                                              { QStringLiteral("lib.so") }))
                             .object();
    object.insert(QStringLiteral("Padding"), QString(paddingBytes, QLatin1Char('x')));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray manyLibraries(int count)
{
    QByteArray text
        = R"({"Bundle Name":"Many","Bundle Version":"1.0.0.0","BundleType":"onlyLoad","LoadDLL":[)";
    text.reserve(count * 12 + 200);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += "\"l" + QByteArray::number(i) + ".so\"";
    }
    return text + "]}";
}

struct Loaded
{
    bool valid;
    QString name;
    int libraries;
};

Loaded load(const QString &path)
{
    Bundle bundle;
    const bool valid = ManifestReader::load(bundle, path);
    return { valid, bundle.getName(), int(bundle.getLibraries().size()) };
}

TEST(ManifestFaults, HugeAndDeepManifests)
{
    TestFolder folder;
    const QByteArray padded = paddedManifest(QStringLiteral("Big"), 40 * megabyte);
    struct Case
    {
        const char *label;
        QByteArray bytes;
        bool valid;
        int libraries;
    } cases[] = {
        { "a 40 MB string member", padded, true, 1 },
        { "the same, encrypted",
          encryptManifestText(QString::fromUtf8(padded), manifestKey()).toUtf8(), true, 1 },
        { "400,000 libraries", manyLibraries(400000), true, 400000 },
        { "40 MB of Base64 letters", QByteArray(40 * megabyte, 'A'), false, 0 },
        { "40 MB of zero bytes", QByteArray(40 * megabyte, '\0'), false, 0 },
        { "a million nested arrays", QByteArray(1000000, '['), false, 0 },
        { "a million nested objects", QByteArray().append(QByteArray("{\"a\":").repeated(1000000)),
          false, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = load(folder.write(QStringLiteral("huge.manifest"), c.bytes));
        EXPECT_EQ(loaded.valid, c.valid);
        EXPECT_EQ(loaded.libraries, c.libraries);
    }
}

TEST(ManifestFaults, HugeAndDeepRecordsReadAsNothing)
{
    TestFolder folder;
    folder.write(QStringLiteral("bundles/a.manifest"),
                 manifestJson(QStringLiteral("A"), QStringLiteral("1.0.0.0"),
                              QStringLiteral("onlyLoad"), { QStringLiteral("lib.so") }));
    const QByteArray cases[] = {
        QByteArray(40 * megabyte, '['),
        "[" + QByteArray("{\"BundleName\":\"X\",\"BundleVersion\":\"1.0.0.0\"},").repeated(600000)
            + "{}]",
        QByteArray(40 * megabyte, '\xff'),
    };
    for (const QByteArray &record : cases) {
        const QString recordPath = folder.write(QStringLiteral("selection.json"), record);
        FrameWork framework;
        framework.addBundleFolders({ folder.filePath(QStringLiteral("bundles")) });
        framework.setRecordPath(recordPath);
        StartOptions options;
        options.reach = StartReach::Order;
        framework.start(options);
        EXPECT_EQ(bundleNames(framework.getRun().startList), QStringList { QStringLiteral("A") });
        EXPECT_EQ(fileBytes(recordPath),
                  recordJson({ { QStringLiteral("A"), QStringLiteral("1.0.0.0") } }));
    }
}

// A start must never write a record that the next start refuses: three bundles named with 23 MB
// each once made a record beyond what a start reads, so the next start forgot the whole selection.
// A name that long breaks a validity rule of its own, and what is valid fits every record.
TEST(ManifestFaults, NoStartWritesARecordTheNextRefuses)
{
    TestFolder folder;
    for (int i = 0; i < 3; ++i) {
        const QString name
            = QStringLiteral("Long%1").arg(i) + QString(23 * megabyte, QLatin1Char('n'));
        folder.write(QStringLiteral("bundles/long%1.manifest").arg(i),
                     manifestJson(name, QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad"),
                                  { QStringLiteral("lib.so") }));
    }
    folder.write(QStringLiteral("bundles/short.manifest"),
                 manifestJson(QStringLiteral("Short"), QStringLiteral("1.0.0.0"),
                              QStringLiteral("onlyLoad"), { QStringLiteral("lib.so") }));
    const QString recordPath = folder.filePath(QStringLiteral("selection.json"));
    {
        FrameWork framework;
        framework.addBundleFolders({ folder.filePath(QStringLiteral("bundles")) });
        framework.setRecordPath(recordPath);
        framework.start();
        ASSERT_EQ(framework.getRun().recordOutcome, RecordOutcome::Written);
        EXPECT_EQ(bundleNames(framework.getRun().bundles), QStringList { QStringLiteral("Short") });
    }
    FrameWork next;
    next.addBundleFolders({ folder.filePath(QStringLiteral("bundles")) });
    next.setRecordPath(recordPath);
    StartOptions options;
    options.reach = StartReach::Order;
    options.selection.writeRecord = false;
    options.selection.keepRecordEntries = true;
    next.start(options);
    const QList<RecordEntry> entries = next.getRun().recordEntries;
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().name, QStringLiteral("Short"));
}

// Found by fuzzing: Qt's parser leaks on an object that repeats a key whose value is an array
// (the sanitizer run suppresses that leak, which is Qt's own). The later value counts.
TEST(ManifestFaults, RepeatedKeys)
{
    TestFolder folder;
    struct Case
    {
        const char *label;
        QByteArray bytes;
        bool valid;
        const char *name;
    } cases[] = {
        { "as found", R"({"L":[""],"L":[]})", false, "" },
        { "the libraries emptied again",
          R"({"Bundle Name":"A","Bundle Version":"1.0.0.0","BundleType":"onlyLoad","LoadDLL":["x.so"],"LoadDLL":[]})",
          false, "A" },
        { "the later name",
          R"({"LoadDLL":[],"LoadDLL":["x.so"],"Bundle Name":"A","Bundle Name":"B","Bundle Version":"1.0.0.0","BundleType":"onlyLoad"})",
          true, "B" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bundle bundle;
        EXPECT_EQ(ManifestReader::load(bundle,
                                       folder.write(QStringLiteral("repeated.manifest"), c.bytes)),
                  c.valid);
        EXPECT_EQ(bundle.getName(), QString::fromLatin1(c.name));
    }
}

// Bytes that are no UTF-8: a lone continuation byte, a truncated sequence, an overlong slash, a
// surrogate, a code point beyond U+10FFFF, and bytes that never occur.
const QByteArray badBytes = "\x80|\xc3|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xfe\xff";

TEST(ManifestFaults, InvalidUtf8InManifestTexts)
{
    TestFolder folder;
    struct Case
    {
        const char *label;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        { "in the name",
          R"({"Bundle Name":"N)" + badBytes
              + R"(","Bundle Version":"1.0.0.0","BundleType":"onlyLoad","LoadDLL":["l.so"]})",
          true },
        { "in a library",
          R"({"Bundle Name":"N","Bundle Version":"1.0.0.0","BundleType":"onlyLoad","LoadDLL":[")"
              + badBytes + R"("]})",
          true },
        { "in a dependency",
          R"({"Bundle Name":"N","Bundle Version":"1.0.0.0","BundleType":"onlyLoad","LoadDLL":["l.so"],"Dependencise":[{"Bundle Name":")"
              + badBytes + R"(","type":")" + badBytes + R"("}]})",
          true },
        { "in the version",
          R"({"Bundle Name":"N","Bundle Version":"1.0.0.)" + badBytes
              + R"(","BundleType":"onlyLoad","LoadDLL":["l.so"]})",
          false },
        { "in the type",
          R"({"Bundle Name":"N","Bundle Version":"1.0.0.0","BundleType":"onlyLoad)" + badBytes
              + R"(","LoadDLL":["l.so"]})",
          false },
        { "in a key",
          R"({"Bundle Name)" + badBytes
              + R"(":"N","Bundle Version":"1.0.0.0","BundleType":"onlyLoad","LoadDLL":["l.so"]})",
          false },
        { "outside the JSON", badBytes + R"({"Bundle Name":"N"})", false },
        { "alone", badBytes, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Loaded loaded = load(folder.write(QStringLiteral("bad.manifest"), c.bytes));
        EXPECT_EQ(loaded.valid, c.valid);
    }
    // The replacement characters stand where the bad bytes stood.
    Bundle bundle;
    ASSERT_TRUE(
        ManifestReader::load(bundle, folder.write(QStringLiteral("bad.manifest"), cases[0].bytes)));
    EXPECT_TRUE(bundle.getName().startsWith(QStringLiteral("N")));
    EXPECT_TRUE(bundle.getName().contains(QChar::ReplacementCharacter));
}

#ifndef _WIN32
bool writeRaw(const QByteArray &path, const QByteArray &bytes)
{
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0)
        return false;
    const bool written
        = ::write(descriptor, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(descriptor) == 0 && written;
}
#endif

TEST(ManifestFaults, InvalidUtf8InNamesAndRecords)
{
#ifdef _WIN32
    GTEST_SKIP() << "file names are UTF-16 on Windows: no name there holds bytes that are not text";
#else
    TestFolder folder;
    const QByteArray root = QFile::encodeName(folder.mkdir(QStringLiteral("bundles")));
    const QByteArray badFolder = root + "/folder" + badBytes.left(3);
    ASSERT_EQ(::mkdir(badFolder.constData(), 0755), 0);
    const QByteArray good = manifestJson(QStringLiteral("Good"), QStringLiteral("1.0.0.0"),
                                         QStringLiteral("onlyLoad"), { QStringLiteral("l.so") });
    ASSERT_TRUE(writeRaw(root + "/good.manifest", good));
    ASSERT_TRUE(writeRaw(root + "/name" + badBytes.left(3) + ".manifest",
                         manifestJson(QStringLiteral("BadName"), QStringLiteral("1.0.0.0"),
                                      QStringLiteral("onlyLoad"), { QStringLiteral("l.so") })));
    ASSERT_TRUE(writeRaw(badFolder + "/inner.manifest",
                         manifestJson(QStringLiteral("BadFolder"), QStringLiteral("1.0.0.0"),
                                      QStringLiteral("onlyLoad"), { QStringLiteral("l.so") })));
    const QString recordPath = folder.write(QStringLiteral("selection.json"),
                                            R"([{"BundleName":"Good)" + badBytes
                                                + R"(","BundleVersion":")" + badBytes + R"("}])");

    FrameWork framework;
    framework.addBundleFolders({ folder.filePath(QStringLiteral("bundles")) });
    framework.setRecordPath(recordPath);
    StartOptions options;
    options.reach = StartReach::Order;
    framework.start(options);

    // Whether a file whose name is no UTF-8 can be read back depends on the locale's codec; the
    // others are read either way, and the record is rewritten as UTF-8.
    const QStringList names = bundleNames(framework.getRun().startList);
    EXPECT_TRUE(names.contains(QStringLiteral("Good")));
    const QByteArray record = fileBytes(recordPath);
    EXPECT_EQ(QString::fromUtf8(record).toUtf8(), record);
    EXPECT_TRUE(QJsonDocument::fromJson(record).isArray());

    // Qt cannot remove what it cannot name.
    ::unlink((badFolder + "/inner.manifest").constData());
    ::rmdir(badFolder.constData());
    ::unlink((root + "/name" + badBytes.left(3) + ".manifest").constData());
#endif
}

// The largest manifest read is 64 MiB; a FIFO, a device or a larger file reads as a manifest that
// cannot be opened. In a child with an alarm, so that an endless read fails instead of stalling.
TEST(ManifestFaults, ManifestThatIsNoRegularFileOrTooLargeIsInvalid)
{
    TestFolder folder;
    QStringList invalid;
#ifndef _WIN32
    // FIFOs and device nodes are POSIX's; on Windows only the sizes are tried.
    const QString fifo = folder.filePath(QStringLiteral("fifo.manifest"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString zero = folder.filePath(QStringLiteral("zero.manifest"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    invalid << fifo << zero;
#endif
    const QString sparse = folder.filePath(QStringLiteral("sparse.manifest"));
    const QString tooBig = folder.filePath(QStringLiteral("too-big.manifest"));
    invalid << sparse << tooBig;
    const QString largest = folder.filePath(QStringLiteral("largest.manifest"));
    const QByteArray valid = paddedManifest(QStringLiteral("Largest"), 0);
    // Padding inside the JSON object brings the largest one to exactly 64 MiB.
    QByteArray exact = valid;
    exact.insert(exact.size() - 1, QByteArray(64 * megabyte - valid.size(), ' '));
    folder.write(QStringLiteral("largest.manifest"), exact);
    for (const auto &sized : { qMakePair(sparse, qint64(3) * 1024 * megabyte),
                               qMakePair(tooBig, qint64(64) * megabyte + 1) }) {
        QFile file(sized.first);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(sized.second));
    }

    const int result = runInChild([&] {
#ifndef _WIN32
        alarm(120);
#endif
        int failures = 0;
        for (const QString &path : invalid) {
            Bundle bundle;
            failures += ManifestReader::load(bundle, path) || bundle.getManifestPath() != path;
        }
        Bundle bundle;
        failures += !ManifestReader::load(bundle, largest)
            || bundle.getName() != QStringLiteral("Largest");
        return failures;
    });
    EXPECT_EQ(result, 0);
}

// Files that are no regular file, or far larger than any manifest, must not stall or exhaust the
// start: a FIFO that no one writes, an endless device, a sparse file of gigabytes. Each case has
// all of them as manifests, and one of them as its record.
TEST(ManifestFaults, SpecialAndOversizedFilesAreNotRead)
{
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs, device nodes and alarm() are POSIX";
#else
    struct Case
    {
        const char *label;
        const char *recordName;
    } cases[] = {
        { "a FIFO", "fifo.manifest" },
        { "an endless device", "zero.manifest" },
        { "a sparse file of three gigabytes", "sparse.manifest" },
        { "a file just too large", "too-big.manifest" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TestFolder folder;
        const QString bundles = folder.mkdir(QStringLiteral("bundles"));
        folder.write(QStringLiteral("bundles/good.manifest"),
                     manifestJson(QStringLiteral("Good"), QStringLiteral("1.0.0.0"),
                                  QStringLiteral("onlyLoad"), { QStringLiteral("l.so") }));
        ASSERT_EQ(
            ::mkfifo(QFile::encodeName(bundles + QStringLiteral("/fifo.manifest")).constData(),
                     0644),
            0);
        // A device node of the folder's own, a copy of /dev/zero, since a record is written to
        // where it lies. Without the right to make one the link goes to /dev/zero, which only
        // the manifest reader then sees.
        const QString zero = bundles + QStringLiteral("/zero.manifest");
        const bool ownDevice
            = ::mknod(QFile::encodeName(zero).constData(), S_IFCHR | 0666, makedev(1, 5)) == 0;
        if (!ownDevice)
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
        if (!ownDevice && QByteArray(c.recordName) == "zero.manifest")
            continue;
        for (const auto &sized :
             { qMakePair(QStringLiteral("sparse"), qint64(3) * 1024 * megabyte),
               qMakePair(QStringLiteral("too-big"), qint64(64) * megabyte + 1) }) {
            QFile file(bundles + QLatin1Char('/') + sized.first + QStringLiteral(".manifest"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(sized.second));
        }
        const QString recordPath = bundles + QLatin1Char('/') + QString::fromLatin1(c.recordName);

        // In a child with an alarm, so that a read that never ends fails the test instead of
        // stalling it.
        const int result = runInChild([&] {
            alarm(120);
            FrameWork framework;
            framework.addBundleFolders({ bundles });
            framework.setRecordPath(recordPath);
            StartOptions options;
            options.reach = StartReach::Select;
            framework.start(options);
            return bundleNames(framework.getRun().startList)
                    == QStringList { QStringLiteral("Good") }
                ? 0
                : 1;
        });
        EXPECT_EQ(result, 0);
    }
#endif
}

// Files under /proc report a size of 0 whatever they hold, and some give data without end:
// /proc/self/pagemap has an entry for every page of the address space, gigabytes of them. Every
// reader must go by the bytes it actually gets: read a short file whole though its size says 0,
// and give up on an endless one within its bound. In a child with an alarm and, where no
// sanitizer reserves the address space, a limit on it far below what an endless read would take.
TEST(ManifestFaults, ProcFilesAreReadByTheBytesTheyGive)
{
#ifdef _WIN32
    GTEST_SKIP() << "no /proc on Windows";
#else
    if (!QFileInfo(QStringLiteral("/proc/self/pagemap")).isFile())
        GTEST_SKIP() << "no /proc here";
    TestFolder folder;
    const QString endless = folder.filePath(QStringLiteral("endless.manifest"));
    const QString status = folder.filePath(QStringLiteral("status.manifest"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/pagemap"), endless));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/status"), status));
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    folder.write(QStringLiteral("bundles/good.manifest"),
                 manifestJson(QStringLiteral("Good"), QStringLiteral("1.0.0.0"),
                              QStringLiteral("onlyLoad"), { QStringLiteral("l.so") }));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/pagemap"),
                            bundles + QStringLiteral("/pagemap.manifest")));

    struct Case
    {
        const char *label;
        std::function<bool()> holds;
    } cases[] = {
        { "the file reader reads a short file whole",
          [&] {
              QByteArray bytes;
              return FileAccess::readRegularFile(status, maximumManifestSize, bytes)
                  == FileAccess::ReadOutcome::Read
                  && bytes.startsWith("Name:") && bytes.endsWith('\n');
          } },
        { "the file reader gives up on an endless file",
          [&] {
              QByteArray bytes;
              return FileAccess::readRegularFile(endless, maximumManifestSize, bytes)
                  == FileAccess::ReadOutcome::Unopenable
                  && bytes.isEmpty();
          } },
        { "the manifest reader gives up on an endless file",
          [&] {
              QByteArray bytes;
              Bundle bundle;
              return readManifestFile(endless, bytes) == FileAccess::ReadOutcome::Unopenable
                  && !ManifestReader::load(bundle, endless) && bundle.getManifestPath() == endless;
          } },
        { "the manifest reader reads a short file whole",
          [&] {
              QByteArray bytes;
              return readManifestFile(status, bytes) == FileAccess::ReadOutcome::Read
                  && bytes.startsWith("Name:");
          } },
        { "the record reader gives up on an endless file",
          [&] { return VersionSelector(QString()).readRecord(endless).isEmpty(); } },
        { "a start with an endless manifest and an endless record",
          [&] {
              FrameWork framework;
              framework.addBundleFolders({ bundles });
              framework.setRecordPath(endless);
              StartOptions options;
              options.reach = StartReach::Select;
              framework.start(options);
              return bundleNames(framework.getRun().startList)
                  == QStringList { QStringLiteral("Good") };
          } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const int result = runInChild([&] {
            alarm(120);
            // Far below the gigabytes of an endless read, far above what the readers need.
            if (!underSanitizer()) {
                const rlim_t bound = 1024 * rlim_t(megabyte);
                rlimit limit { bound, bound };
                if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
                    || limit.rlim_cur > bound) {
                    limit = { bound, bound };
                    if (setrlimit(RLIMIT_AS, &limit) != 0)
                        return 2;
                }
            }
            return c.holds() ? 0 : 1;
        });
        EXPECT_EQ(result, 0);
    }
#endif
}

} // namespace
