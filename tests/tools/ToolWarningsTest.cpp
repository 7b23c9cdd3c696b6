// What the framework passes over without a word, kvx must say; and kvx leaves nothing behind.

#include "Sanitizers.h"
#include "TestFiles.h"
#include "ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QByteArray validManifest(const QString &name)
{
    return realManifest(name, QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad"));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList warningsOf(const ToolResult &result)
{
    QStringList warnings;
    for (const QJsonValue &value : jsonOf(result).value(QStringLiteral("warnings")).toArray())
        warnings.append(value.toString());
    return warnings;
}

// Sets an environment variable for the tool processes started while it lives.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : name(name)
        , had(qEnvironmentVariableIsSet(name))
        , old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    bool had;
    QByteArray old;
};

#ifndef Q_OS_WIN

// Creates a folder whose name holds a byte that is not UTF-8, below `parent`; returns false when
// the file system refuses such names.
bool makeRawFolder(const QString &parent, const QByteArray &name)
{
    return ::mkdir((QFile::encodeName(parent) + '/' + name).constData(), 0755) == 0;
}

bool writeRawFile(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// A chain of folders below `parent` whose full path is longer than the system allows, made one
// step at a time relative to the folder before, with a manifest at its end.
bool makeTooLongPath(const QString &parent)
{
    int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const QByteArray step(200, 'd');
    int length = QFile::encodeName(parent).size();
    bool made = true;
    while (made && length < 4400) {
        made = ::mkdirat(fd, step.constData(), 0755) == 0;
        const int next = made ? ::openat(fd, step.constData(), O_RDONLY | O_DIRECTORY) : -1;
        ::close(fd);
        fd = next;
        made = made && fd >= 0;
        length += step.size() + 1;
    }
    if (!made)
        return false;
    const QByteArray manifest = validManifest(QStringLiteral("Deep"));
    const int file = ::openat(fd, "deep.manifest", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = file >= 0
        && ::write(file, manifest.constData(), size_t(manifest.size())) == manifest.size();
    if (file >= 0)
        ::close(file);
    ::close(fd);
    return written;
}

#else

// None of the cases below can be made on Windows: names there are UTF-16 text, a path may be
// 32,767 characters long, and a folder's permissions are no POSIX bits (no other user either).
// Each case skips there, saying so.
bool makeRawFolder(const QString &, const QByteArray &)
{
    return false;
}

bool writeRawFile(const QByteArray &, const QByteArray &)
{
    return false;
}

bool makeTooLongPath(const QString &)
{
    return false;
}

bool makeUnlistableFolder(const QString &)
{
    return false;
}

#endif

struct SkippedCase
{
    const char *title;
    // Prepares the installation below the folder; false when this system cannot make the case.
    bool (*prepare)(const QString &folder);
    const char *warning; // a part of the warning each command gives
    // Run by an ordinary user: whoever may read every folder (root) lists a locked one anyway.
    bool unprivileged = false;
};

#ifndef Q_OS_WIN
// kvx as the user nobody, through setpriv, when the tests run as root; as it is otherwise. Null
// result (exit code -1) when that cannot be done here.
ToolResult runKvxUnprivileged(const QStringList &arguments)
{
    if (::geteuid() != 0)
        return runKvx(arguments);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return ToolResult();
    return runProgram(
        setpriv,
        QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                      QStringLiteral("--clear-groups"), QStringLiteral(KVX_TOOL_PATH) }
            + arguments);
}
#endif

#ifndef Q_OS_WIN
bool makeUnlistableFolder(const QString &folder)
{
    const QString locked = folder + QStringLiteral("/locked");
    return QDir().mkpath(locked) && QFile::setPermissions(locked, QFileDevice::Permissions());
}
#endif

std::vector<SkippedCase> skippedCases()
{
    return {
        { "folder name that is not UTF-8",
          [](const QString &folder) {
              return makeRawFolder(folder, "caf\xe9")
                  && writeRawFile(QFile::encodeName(folder) + "/caf\xe9/x.manifest",
                                  validManifest(QStringLiteral("Hidden")));
          },
          "not valid in the file system's encoding" },
        { "manifest name that is not UTF-8",
          [](const QString &folder) {
              return writeRawFile(QFile::encodeName(folder) + "/bad\xff.manifest",
                                  validManifest(QStringLiteral("Hidden")));
          },
          "not valid in the file system's encoding" },
        { "path longer than the system allows", makeTooLongPath, "longer than the system allows" },
        { "folder that cannot be listed", makeUnlistableFolder,
          "cannot be listed (Permission denied)", true },
    };
}

class KvxSkipped : public ::testing::TestWithParam<int>
{
};

TEST_P(KvxSkipped, IsAWarningOnStandardErrorAndInTheJson)
{
    const SkippedCase c = skippedCases().at(size_t(GetParam()));
    SCOPED_TRACE(c.title);
    TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    folder.write(QStringLiteral("bundles/ok.manifest"), validManifest(QStringLiteral("Shown")));
    installLibraries(bundles);
    if (!c.prepare(bundles))
        GTEST_SKIP() << "this system cannot make the case: " << c.title;
    const auto run = [&c](const QStringList &arguments) {
#ifndef Q_OS_WIN
        if (c.unprivileged)
            return runKvxUnprivileged(arguments);
#endif
        return runKvx(arguments);
    };
    if (c.unprivileged) {
        // The other user reaches the installation, but not into the locked folder.
        const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QFile::setPermissions(folder.path(), open);
        QFile::setPermissions(bundles, open);
        if (run({ QStringLiteral("--help") }).exitCode != 0)
            GTEST_SKIP() << "kvx cannot be run as another user here";
    }

    for (const char *command : { "plan", "run" }) {
        SCOPED_TRACE(command);
        const ToolResult result
            = run({ QLatin1String(command), QStringLiteral("--json"), bundles });
        // The rest of the installation starts: a skipped entry alone is no failure.
        EXPECT_EQ(result.exitCode, 0) << result.err.constData();
        EXPECT_TRUE(result.err.contains(c.warning)) << result.err.constData();
        const QStringList warnings = warningsOf(result);
        ASSERT_EQ(warnings.size(), 1) << result.out.constData();
        EXPECT_TRUE(warnings.first().contains(QLatin1String(c.warning)))
            << qPrintable(warnings.first());
    }
    const ToolResult check = run({ QStringLiteral("check"), bundles });
    EXPECT_TRUE(check.err.contains(c.warning)) << check.err.constData();
    EXPECT_EQ(check.exitCode, 0) << check.out.constData();

    QFile::setPermissions(bundles + QStringLiteral("/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#ifndef Q_OS_WIN
    // Qt's own removal cannot name what the case made either; rm walks the folder relative to
    // each parent.
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), bundles });
#endif
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KvxSkipped);
INSTANTIATE_TEST_SUITE_P(Entries, KvxSkipped, ::testing::Range(0, int(skippedCases().size())));

// With too few descriptors to open its manifests, kvx names that as the cause, not the
// manifests: read again once the descriptors are free, every one of them reads well. Each limit
// from 4 to 12 is tried, since what kvx holds open besides depends on the system.
TEST(KvxMessages, TooFewDescriptorsAreNamedAsTheCause)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the limit on descriptors is set with the POSIX shell's ulimit";
#else
    if (underAddressSanitizer())
        GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own: so short of them, "
                        "it ends kvx with a report it cannot complete";
    TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    for (int i = 0; i < 20; ++i)
        folder.write(QStringLiteral("bundles/m%1.manifest").arg(i),
                     validManifest(QStringLiteral("M%1").arg(i)));
    installLibraries(bundles);
    int unread = 0;
    for (int limit = 4; limit <= 12; ++limit) {
        SCOPED_TRACE(limit);
        for (const char *command : { "plan", "run" }) {
            const ToolResult result
                = runProgram(QStringLiteral("/bin/sh"),
                             { QStringLiteral("-c"),
                               QStringLiteral("ulimit -n $0 && exec \"$1\" $2 --json \"$3\""),
                               QString::number(limit), QStringLiteral(KVX_TOOL_PATH),
                               QLatin1String(command), bundles });
            for (const QJsonValue &row :
                 jsonOf(result).value(QStringLiteral("bundles")).toArray()) {
                const QJsonObject bundle = row.toObject();
                if (bundle.value(QStringLiteral("state")).toString() != QLatin1String("Invalid"))
                    continue;
                ++unread;
                EXPECT_EQ(
                    bundle.value(QStringLiteral("reason")).toString(),
                    QStringLiteral("cannot be opened: Too many open files (the process may "
                                   "hold too few open files at once; its limit is ulimit -n)"));
            }
        }
    }
    if (unread == 0)
        GTEST_SKIP() << "no limit from 4 to 12 left kvx short of descriptors for its manifests";
#endif
}

// A folder named on the command line that does not exist is an error for every command that
// takes folders. A dry run goes on with the others; run starts nothing, so the record keeps the
// selection of the whole installation rather than one of a part of it.
TEST(KvxMessages, FolderThatDoesNotExistIsAnError)
{
    TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    folder.write(QStringLiteral("bundles/ok.manifest"), validManifest(QStringLiteral("Ok")));
    installLibraries(bundles);
    const QByteArray kept
        = "[\n    {\n        \"BundleName\": \"Gone\",\n        \"BundleVersion\": "
          "\"1.0.0.0\"\n    }\n]\n\n";
    const QString record = folder.write(QStringLiteral("record.json"), kept);
    const QString missing = folder.filePath(QStringLiteral("missing"));
    const QString page = folder.filePath(QStringLiteral("page.html"));
    struct Case
    {
        QStringList arguments;
        bool goesOn; // the folders that exist are still looked at
    } cases[] = {
        { { QStringLiteral("plan"), bundles, missing }, true },
        { { QStringLiteral("graph"), bundles, missing }, true },
        { { QStringLiteral("report"), QStringLiteral("-o"), page, bundles, missing }, true },
        { { QStringLiteral("run"), QStringLiteral("--record"), record, bundles, missing }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.first().toStdString());
        QFile::remove(page);
        const ToolResult result = runKvx(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << result.err.constData();
        EXPECT_TRUE(result.err.startsWith("kvx " + c.arguments.first().toUtf8() + ": no folder "
                                          + missing.toUtf8() + "\n"))
            << result.err.constData();
        EXPECT_EQ(result.out.contains("Ok") || QFileInfo::exists(page), c.goesOn)
            << result.out.constData();
    }
    EXPECT_EQ(fileBytes(record), kept);
    const ToolResult check = runKvx({ QStringLiteral("check"), missing });
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(
        check.out.contains(missing.toUtf8() + ": invalid\n    reason: no file at this path"))
        << check.out.constData();
}

// A record that cannot be written is worth a warning from run, and makes its exit code 1; plan
// never writes the record, so it has nothing to say about it.
TEST(KvxRecord, NotWrittenIsAWarningAndExitCodeOneForRun)
{
    struct Place
    {
        const char *title;
        bool asFolder; // a folder stands at the record's path
        const char *relative;
    };
    const Place places[] = {
        { "a folder at the record's path", true, "record.json" },
        { "the record's folder is missing", false, "missing/record.json" },
    };
    for (const Place &place : places) {
        SCOPED_TRACE(place.title);
        TestFolder folder;
        const QString bundles = folder.mkdir(QStringLiteral("bundles"));
        folder.write(QStringLiteral("bundles/ok.manifest"), validManifest(QStringLiteral("Ok")));
        installLibraries(bundles);
        const QString record = folder.filePath(QLatin1String(place.relative));
        if (place.asFolder)
            folder.mkdir(QLatin1String(place.relative));

        const ToolResult run = runKvx({ QStringLiteral("run"), QStringLiteral("--json"),
                                        QStringLiteral("--record"), record, bundles });
        EXPECT_EQ(run.exitCode, 1) << run.err.constData();
        EXPECT_TRUE(run.err.contains("the record file could not be written"))
            << run.err.constData();
        ASSERT_EQ(warningsOf(run).size(), 1) << run.out.constData();
        EXPECT_TRUE(warningsOf(run).first().contains(record));

        const ToolResult plan = runKvx({ QStringLiteral("plan"), QStringLiteral("--json"),
                                         QStringLiteral("--record"), record, bundles });
        EXPECT_EQ(plan.exitCode, 0) << plan.err.constData();
        EXPECT_TRUE(warningsOf(plan).isEmpty());
    }
}

QStringList bundleWarnings(const QJsonObject &report, const QString &name)
{
    for (const QJsonValue &value : report.value(QStringLiteral("bundles")).toArray()) {
        const QJsonObject bundle = value.toObject();
        if (bundle.value(QStringLiteral("name")).toString() != name)
            continue;
        QStringList warnings;
        for (const QJsonValue &warning : bundle.value(QStringLiteral("warnings")).toArray())
            warnings << warning.toString();
        return warnings;
    }
    return { QStringLiteral("no bundle ") + name };
}

// What every user of the machine may write, check, plan and run name: a folder once, in the
// installation's warnings, a manifest or a library with its bundle. --strict fails on them.
TEST(KvxSafety, NamesWhatEveryUserMayWrite)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows keeps access lists, not an owner and permission bits: kvx looks for "
                    "neither there";
#else
    TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    const QString open = folder.mkdir(QStringLiteral("bundles/open"));
    folder.write(QStringLiteral("bundles/open/o.manifest"),
                 validManifest(QStringLiteral("InOpen")));
    installLibraries(open);
    const QString manifest
        = folder.write(QStringLiteral("bundles/m/m.manifest"), validManifest(QStringLiteral("M")));
    installLibraries(folder.filePath(QStringLiteral("bundles/m")));
    folder.write(QStringLiteral("bundles/l/l.manifest"), validManifest(QStringLiteral("L")));
    const QString lFolder = folder.filePath(QStringLiteral("bundles/l"));
    installLibraries(lFolder);
    const QString library
        = lFolder + QLatin1Char('/') + QFileInfo(QStringLiteral(KVX_TOOL_TEST_LIBRARY)).fileName();
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(manifest).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0777), 0);

    const QString folderWarning = QStringLiteral("folder %1 can be written by every user of the "
                                                 "machine: anyone can put bundles there or "
                                                 "change them")
                                      .arg(open);
    for (const char *command : { "plan", "run" }) {
        SCOPED_TRACE(command);
        const ToolResult result
            = runKvx({ QLatin1String(command), QStringLiteral("--json"), bundles });
        EXPECT_EQ(result.exitCode, 0) << result.err.constData();
        const QJsonObject report = jsonOf(result);
        EXPECT_EQ(warningsOf(result), QStringList { folderWarning });
        EXPECT_TRUE(result.err.contains(folderWarning.toUtf8())) << result.err.constData();
        EXPECT_EQ(bundleWarnings(report, QStringLiteral("M")),
                  QStringList { QStringLiteral("the manifest can be written by every user of the "
                                               "machine: anyone can change what it loads") });
        EXPECT_EQ(bundleWarnings(report, QStringLiteral("L")),
                  QStringList { QStringLiteral("library %1 can be written by every user of the "
                                               "machine: anyone can change the code it runs")
                                    .arg(library) });
        EXPECT_EQ(bundleWarnings(report, QStringLiteral("InOpen")), QStringList());
    }

    const ToolResult check
        = runKvx({ QStringLiteral("check"), QStringLiteral("--strict"), bundles });
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(check.err.contains(folderWarning.toUtf8())) << check.err.constData();
    EXPECT_TRUE(check.out.contains("warning: the manifest can be written by every user"));
    EXPECT_TRUE(check.out.endsWith("3 manifest(s), 0 invalid, 3 warning(s): --strict fails on "
                                   "warnings\n"))
        << check.out.constData();

    // Put right, nothing is said.
    ::chmod(QFile::encodeName(open).constData(), 0755);
    ::chmod(QFile::encodeName(manifest).constData(), 0644);
    ::chmod(QFile::encodeName(library).constData(), 0755);
    EXPECT_EQ(runKvx({ QStringLiteral("check"), QStringLiteral("--strict"), bundles }).exitCode, 0);
#endif
}

// A manifest or a folder that belongs to another user than the installation's owner: that user
// can change what the owner's start loads. Only the administrator can give a file away.
TEST(KvxSafety, NamesWhatAnotherUserOwns)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows keeps access lists, not an owner and permission bits: kvx looks for "
                    "neither there";
#else
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the administrator can give a file to another user";
    TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    const QString theirs = folder.mkdir(QStringLiteral("bundles/theirs"));
    folder.write(QStringLiteral("bundles/theirs/t.manifest"), validManifest(QStringLiteral("T")));
    installLibraries(theirs);
    const QString manifest
        = folder.write(QStringLiteral("bundles/m.manifest"), validManifest(QStringLiteral("M")));
    installLibraries(bundles);
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), nobody, gid_t(-1)), 0);
    ASSERT_EQ(::chown(QFile::encodeName(manifest).constData(), nobody, gid_t(-1)), 0);
    const QString user = [nobody] {
        const struct passwd *entry = ::getpwuid(nobody);
        return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("uid 65534");
    }();

    const ToolResult plan = runKvx({ QStringLiteral("plan"), QStringLiteral("--json"), bundles });
    EXPECT_EQ(warningsOf(plan),
              QStringList { QStringLiteral("folder %1 belongs to %2, not to root, who owns the "
                                           "installation: %2 can put bundles there or change them")
                                .arg(theirs, user) });
    EXPECT_EQ(bundleWarnings(jsonOf(plan), QStringLiteral("M")),
              QStringList { QStringLiteral("the manifest belongs to %1, not to root, who owns the "
                                           "installation: %1 can change what it loads")
                                .arg(user) });
    // What the administrator owns in an installation of another user is no one else's to change.
    ASSERT_EQ(::chown(QFile::encodeName(bundles).constData(), nobody, gid_t(-1)), 0);
    const ToolResult owned = runKvx({ QStringLiteral("plan"), QStringLiteral("--json"), bundles });
    EXPECT_EQ(warningsOf(owned), QStringList());
    EXPECT_EQ(bundleWarnings(jsonOf(owned), QStringLiteral("T")), QStringList());
#endif
}

// The dry run reads the record where it is: it needs no temporary folder at all, so a kill can
// leave nothing behind, and a temporary folder that cannot be made changes nothing.
TEST(KvxTemporaryFiles, PlanAndRunNeedNone)
{
    TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    folder.write(
        QStringLiteral("bundles/a1.manifest"),
        realManifest(QStringLiteral("A"), QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad")));
    folder.write(
        QStringLiteral("bundles/a2.manifest"),
        realManifest(QStringLiteral("A"), QStringLiteral("2.0.0.0"), QStringLiteral("onlyLoad")));
    installLibraries(bundles);
    const QString record = folder.write(
        QStringLiteral("record.json"),
        QByteArray("[\n    {\n        \"BundleName\": \"A\",\n        \"BundleVersion\": "
                   "\"1.0.0.0\"\n    }\n]\n"));
    const QString temporary = folder.mkdir(QStringLiteral("tmp"));
    const QString notAFolder = folder.write(QStringLiteral("tmp-file"), QByteArray("x"));

    for (const QString &tmp : { temporary, notAFolder }) {
        const ScopedEnvironment environment("TMPDIR", QFile::encodeName(tmp));
        for (const char *command : { "plan", "graph" }) {
            SCOPED_TRACE(command);
            const ToolResult result
                = runKvx({ QLatin1String(command), QStringLiteral("--record"), record, bundles });
            EXPECT_EQ(result.exitCode, 0) << result.err.constData();
            EXPECT_TRUE(result.err.isEmpty()) << result.err.constData();
        }
        EXPECT_TRUE(
            QDir(temporary)
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                .isEmpty());
    }
}

// A manifest that is a link to an endless file of size 0 must not bring the tool down: the tool
// reads manifests only through the framework's reader, which stops at what it can hold.
TEST(KvxEndlessFile, ManifestLinkedToPagemapIsReportedNotFatal)
{
#ifdef Q_OS_LINUX
    if (!QFileInfo::exists(QStringLiteral("/proc/self/pagemap")))
        GTEST_SKIP() << "no /proc/self/pagemap";
    TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    folder.write(QStringLiteral("bundles/ok.manifest"), validManifest(QStringLiteral("Ok")));
    installLibraries(bundles);
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/pagemap"),
                            bundles + QStringLiteral("/endless.manifest")));
    for (const char *command : { "check", "plan", "run" }) {
        SCOPED_TRACE(command);
        const ToolResult result = runKvx({ QLatin1String(command), bundles });
        EXPECT_EQ(result.exitCode, 1) << result.err.constData();
        EXPECT_FALSE(result.err.contains("bad_alloc")) << result.err.constData();
        EXPECT_TRUE(result.out.contains("endless.manifest")) << result.out.constData();
        // The system's own words for the read it refused, or the bound the file went past.
        EXPECT_FALSE(result.out.contains("Unknown error")) << result.out.constData();
        EXPECT_TRUE(result.out.contains("cannot be read: ")
                    || result.out.contains("is larger than 64 MiB"))
            << result.out.constData();
    }
#else
    GTEST_SKIP() << "no /proc on this system";
#endif
}

// The same for the files encrypt and decrypt read: the input and the key file.
TEST(KvxEndlessFile, EndlessInputOrKeyFileIsRefusedNotFatal)
{
#ifdef Q_OS_LINUX
    if (!QFileInfo::exists(QStringLiteral("/proc/self/pagemap")))
        GTEST_SKIP() << "no /proc/self/pagemap";
    TestFolder folder;
    const QString plain = folder.write(QStringLiteral("plain.json"), QByteArray("{}"));
    const QString endless = QStringLiteral("/proc/self/pagemap");
    const struct
    {
        const char *title;
        QStringList arguments;
        const char *message;
    } cases[] = {
        { "endless input", { QStringLiteral("encrypt"), endless }, "cannot read" },
        { "endless key file",
          { QStringLiteral("decrypt"), QStringLiteral("--key-file"), endless, plain },
          "cannot read the key file" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        const ToolResult result = runKvx(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << result.err.constData();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.constData();
    }
#else
    GTEST_SKIP() << "no /proc on this system";
#endif
}

// The JSON is written directly, in pieces as it is made; it must be exactly what Qt's own writer
// gives for it, also for texts that need escapes and across the pieces (the many long names make
// an output of several megabytes, with escapes here and there).
TEST(KvxJson, IsByteForByteWhatQtWrites)
{
    TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    const QString v1 = QStringLiteral("1.0.0.0");
    folder.write(QStringLiteral("bundles/plain.manifest"), validManifest(QStringLiteral("Plain")));
    folder.mkdir(QStringLiteral("bundles/many"));
    // Names as long as a valid manifest's may be.
    for (int i = 0; i < 6000; ++i) {
        const QString name = QStringLiteral("Many-%1-%2%3")
                                 .arg(i)
                                 .arg(QString(230 + i % 7, QLatin1Char('x')))
                                 .arg(i % 97 == 0 ? QStringLiteral("\"") : QString());
        folder.write(QStringLiteral("bundles/many/m%1.manifest").arg(i, 4, 10, QLatin1Char('0')),
                     validManifest(name));
    }
    folder.write(QStringLiteral("bundles/odd.manifest"),
                 realManifest(QString::fromUtf8("Caf\xc3\xa9 \"q\" \\ \t/\x7f \xe2\x82\xac"), v1,
                              QStringLiteral("onlyLoad"),
                              { { QString::fromUtf8("N\xc3\xb6where \x01"), v1 } }));
    folder.write(QStringLiteral("bundles/z-invalid.manifest"), QByteArray("{\"Bundle Name\": 5}"));
    installLibraries(bundles);
    for (const char *command : { "plan", "run" }) {
        SCOPED_TRACE(command);
        const ToolResult result
            = runKvx({ QLatin1String(command), QStringLiteral("--json"), bundles });
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out.constData();
        EXPECT_GT(result.out.size(), 2 << 20);
        EXPECT_TRUE(result.out == document.toJson(QJsonDocument::Indented));
        EXPECT_TRUE(result.out.contains("\\u0001"));
    }
}

} // namespace
