// The selection record file under file-system faults: the start goes on, nothing is reported,
// and a record that cannot be rewritten keeps its old content.

#include "Bundle.h"
#include "FaultSupport.h"
#include "FileWriting.h"
#include "FrameWork.h"
#include "StartRun.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <QDateTime>

#ifdef _WIN32
#include <windows.h>
#endif

#include <csignal>
#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

class RecordFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString bundleFolder = folder.mkdir(QStringLiteral("bundles"));
        const QString library = copyLibrary(QStringLiteral(KVX_PLAIN_LIBRARY), bundleFolder);
        folder.write(QStringLiteral("bundles/a.manifest"),
                     manifestJson(QStringLiteral("A"), QStringLiteral("1.0.0.0"),
                                  QStringLiteral("onlyLoad"), { library }));
        openToEveryone(folder.path());
    }

    // Starts a framework over the bundle folder with the record path; the state of bundle A, and
    // what became of the record where asked, with the observer of the record's write where given.
    qint32 startWithRecord(const QString &recordPath, RecordOutcome *outcome = nullptr,
                           const FileAccess::WriteObserver *observer = nullptr) const
    {
        const QString bundleFolder = folder.filePath(QStringLiteral("bundles"));
        FrameWork framework;
        framework.addBundleFolders({ bundleFolder });
        framework.setRecordPath(recordPath);
        if (observer) {
            StartOptions options;
            options.selection.recordObserver = observer;
            framework.start(options);
        } else {
            framework.start();
        }
        if (outcome)
            *outcome = framework.getRun().recordOutcome;
        const QList<Bundle *> bundles = framework.getRun().bundles;
        return bundles.size() == 1 ? bundles.first()->getState() : -1;
    }

    TestFolder folder;
    // What a start over the bundle folder writes; the old records below differ from it.
    const QByteArray writtenRecord
        = recordJson({ { QStringLiteral("A"), QStringLiteral("1.0.0.0") } });
    const QByteArray oldRecord
        = recordJson({ { QStringLiteral("A"), QStringLiteral("1.0.0.0") },
                       { QStringLiteral("Gone"), QStringLiteral("9.0.0.0") } });
};

TEST_F(RecordFaults, UnreachablePathsLeaveTheStartAlone)
{
    folder.write(QStringLiteral("plainfile"), "not a folder");
    folder.write(QStringLiteral("occupied/selection.json/keep"), "kept");
    struct Case
    {
        const char *label;
        const char *recordPath;
    } cases[] = {
        { "a folder that does not exist", "missing/deeper/selection.json" },
        { "a file where the folder should be", "plainfile/selection.json" },
        { "a directory where the record should be", "occupied/selection.json" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(startWithRecord(folder.filePath(QString::fromLatin1(c.recordPath))), Active);
    }
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("missing"))));
    EXPECT_EQ(fileBytes(folder.filePath(QStringLiteral("plainfile"))), QByteArray("not a folder"));
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("occupied/selection.json"))).isDir());
    EXPECT_EQ(fileBytes(folder.filePath(QStringLiteral("occupied/selection.json/keep"))),
              QByteArray("kept"));
}

// A reader of the record, with a handle of its own as another process would hold one. On Windows
// it says whether the file may be deleted (so replaced) while it is open: the framework's own
// readers allow it; Qt's QFile, like most programs, does not.
class RecordReader
{
public:
    RecordReader(const QString &path, bool sharesDeletion)
    {
#ifdef _WIN32
        const DWORD share
            = FILE_SHARE_READ | FILE_SHARE_WRITE | (sharesDeletion ? FILE_SHARE_DELETE : 0);
        handle = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                             share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        Q_UNUSED(sharesDeletion);
        file.setFileName(path);
        file.open(QIODevice::ReadOnly);
#endif
    }
    ~RecordReader()
    {
#ifdef _WIN32
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
#endif
    }

    bool isOpen() const
    {
#ifdef _WIN32
        return handle != INVALID_HANDLE_VALUE;
#else
        return file.isOpen();
#endif
    }

    // What the handle reads from the start of the file it has open.
    QByteArray bytes()
    {
#ifdef _WIN32
        SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
        QByteArray read(1 << 16, Qt::Uninitialized);
        DWORD got = 0;
        if (!ReadFile(handle, read.data(), DWORD(read.size()), &got, nullptr))
            return QByteArray();
        read.resize(int(got));
        return read;
#else
        file.seek(0);
        return file.readAll();
#endif
    }

private:
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    QFile file;
#endif
};

// A record that another reader has open is replaced where the system allows it, and the reader
// keeps the old file whole. Where it does not, the old record stays as it was, nothing is left
// beside it, and the start says it was not written; once the reader has let go, the next start
// writes it. On Windows a reader that does not share deletion always stands in the way; one that
// does lets the rename through where the file system replaces open files (Windows 10 and later
// on NTFS), not under Wine.
TEST_F(RecordFaults, RecordHeldOpenByAnotherReader)
{
    const QString recordFolder = folder.mkdir(QStringLiteral("record"));
    const QString recordPath = recordFolder + QStringLiteral("/selection.json");
    for (const bool sharesDeletion : { true, false }) {
        SCOPED_TRACE(sharesDeletion ? "a reader that shares deletion" : "a reader that does not");
        folder.write(QStringLiteral("record/selection.json"), oldRecord);
        {
            RecordReader reader(recordPath, sharesDeletion);
            ASSERT_TRUE(reader.isOpen());
            RecordOutcome outcome = RecordOutcome::NoRecord;
            EXPECT_EQ(startWithRecord(recordPath, &outcome), Active);
#ifdef _WIN32
            const bool replaced = outcome == RecordOutcome::Written;
            if (!sharesDeletion)
                EXPECT_FALSE(replaced);
#else
            const bool replaced = true;
#endif
            EXPECT_EQ(outcome, replaced ? RecordOutcome::Written : RecordOutcome::NotWritten);
            EXPECT_EQ(fileBytes(recordPath), replaced ? writtenRecord : oldRecord);
            EXPECT_EQ(reader.bytes(), oldRecord);
            EXPECT_EQ(QDir(recordFolder)
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList { QStringLiteral("selection.json") });
        }
        EXPECT_EQ(startWithRecord(recordPath), Active);
        EXPECT_EQ(fileBytes(recordPath), writtenRecord);
    }
}

// Whether or not its bytes would change: a record the process may not write is not written, and
// the start says so.
TEST_F(RecordFaults, RecordThatCannotBeReplacedKeepsItsContent)
{
    const QString recordFolder = folder.mkdir(QStringLiteral("record"));
    const QString recordPath = recordFolder + QStringLiteral("/selection.json");
    for (const QByteArray &before : { oldRecord, writtenRecord }) {
        SCOPED_TRACE(before == writtenRecord ? "the bytes a start writes" : "other bytes");
        openToEveryone(recordFolder);
        folder.write(QStringLiteral("record/selection.json"), before);
        QFile::setPermissions(
            recordPath, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QFile::setPermissions(recordFolder,
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                  | QFileDevice::ReadOther | QFileDevice::ExeOther);

        const int result = runInChild(
            [&] {
                RecordOutcome outcome = RecordOutcome::NoRecord;
                const bool active = startWithRecord(recordPath, &outcome) == Active;
                return active && outcome == RecordOutcome::NotWritten ? 0 : 1;
            },
            true);

        openToEveryone(recordFolder);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fileBytes(recordPath), before);
    }
}

TEST_F(RecordFaults, InterruptedWriteKeepsTheOldRecord)
{
#ifdef _WIN32
    GTEST_SKIP() << "a limit on the bytes a process may write (RLIMIT_FSIZE) is POSIX's";
#else
    const QString recordPath = folder.write(QStringLiteral("record/selection.json"), oldRecord);

    // The child may write 16 bytes per file: far less than any record, more than nothing.
    const int result = runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = { 16, 16 };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        return startWithRecord(recordPath) == Active ? 0 : 1;
    });

    EXPECT_EQ(result, 0);
    EXPECT_EQ(fileBytes(recordPath), oldRecord);
    EXPECT_EQ(QDir(folder.filePath(QStringLiteral("record")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { QStringLiteral("selection.json") });

    // Without the limit the same start does rewrite the record.
    EXPECT_EQ(startWithRecord(recordPath), Active);
    EXPECT_EQ(fileBytes(recordPath), writtenRecord);
#endif
}

// A host may point the record at a device to keep none. The device must stay what it is: writing
// the record through a file put in its place would replace, say, /dev/null for the whole machine.
TEST_F(RecordFaults, DeviceAtTheRecordPathIsLeftAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << "device nodes are POSIX's";
#else
    // A copy of /dev/null of the test's own, so that a fault harms nothing else.
    const QByteArray device = QFile::encodeName(folder.filePath(QStringLiteral("null")));
    if (::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no right to make a device node";
    const QString link = folder.filePath(QStringLiteral("selection.json"));
    ASSERT_TRUE(QFile::link(QFile::decodeName(device), link));

    for (const QString &recordPath : { QFile::decodeName(device), link }) {
        EXPECT_EQ(startWithRecord(recordPath), Active);
        struct stat status;
        ASSERT_EQ(::stat(device.constData(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
#endif
}

// Whoever may write the record's folder but not the files a link there could point at must not
// be able to make the framework overwrite them: a link is followed only when its owner is the
// process's effective user, as Linux does for links in shared folders. Links of the process's own
// work as they always have, a dangling one included.
TEST_F(RecordFaults, LinkAtTheRecordPathIsFollowedOnlyWhenTheProcessOwnsIt)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs links owned by another user id and setresuid, which are POSIX's";
#else
    const uid_t nobody = 65534;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    struct Case
    {
        const char *label;
        bool linkOfAnotherUser; // the link at the record path
        bool chainedThroughAnotherUsersLink; // it leads to a link of another user first
        bool targetExists;
        bool followed;
    } cases[] = {
        { "another user's link to an existing file", true, false, true, false },
        { "another user's dangling link", true, false, false, false },
        { "the process's link to an existing file", false, false, true, true },
        { "the process's dangling link", false, false, false, true },
        { "the process's link to another user's link", false, true, true, false },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString shared = folder.mkdir(QStringLiteral("shared%1").arg(index));
        const QString target = folder.filePath(QStringLiteral("elsewhere%1/target.txt").arg(index));
        ++index;
        QDir().mkpath(QFileInfo(target).absolutePath());
        const QByteArray precious = "a file the folder's writers may not write\n";
        if (c.targetExists) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(precious);
        }
        const QString recordPath = shared + QStringLiteral("/selection.json");
        QString linkTarget = target;
        if (c.chainedThroughAnotherUsersLink) {
            linkTarget = shared + QStringLiteral("/other.json");
            ASSERT_TRUE(QFile::link(target, linkTarget));
            ASSERT_EQ(::lchown(QFile::encodeName(linkTarget).constData(), nobody, nobody), 0);
        }
        ASSERT_TRUE(QFile::link(linkTarget, recordPath));
        if (c.linkOfAnotherUser)
            ASSERT_EQ(::lchown(QFile::encodeName(recordPath).constData(), nobody, nobody), 0);

        EXPECT_EQ(startWithRecord(recordPath), Active);

        EXPECT_TRUE(QFileInfo(recordPath).isSymLink());
        if (c.followed)
            EXPECT_EQ(fileBytes(target), writtenRecord);
        else if (c.targetExists)
            EXPECT_EQ(fileBytes(target), precious);
        else
            EXPECT_FALSE(QFileInfo::exists(target));
        // Nothing else appears in either folder: no temporary file is left behind.
        EXPECT_EQ(
            QDir(QFileInfo(target).absolutePath())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .size(),
            c.targetExists || c.followed ? 1 : 0);
        EXPECT_EQ(
            QDir(shared)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .size(),
            c.chainedThroughAnotherUsersLink ? 2 : 1);
    }
#endif
}

QStringList entriesOf(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                | QDir::NoDotAndDotDot);
}

#ifndef _WIN32
void giveToNobody(const QString &path)
{
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), nobodyId, nobodyId), 0)
        << path.toStdString();
}

// A folder any user may write and only an entry's owner may remove from, like /tmp.
QString sharedFolder(const TestFolder &folder, const QString &name)
{
    const QString shared = folder.mkdir(name);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    return shared;
}
#endif

// The link rule holds for every link on the way, not only one at the record's own name: another
// user's link to a folder would otherwise put the record and its temporary files wherever that
// user chose. The links of the process's user and of root are followed, whoever starts.
TEST_F(RecordFaults, LinkToAFolderOnTheWayIsFollowedOnlyWhenTrusted)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs links of another user: Windows gives a file to another user only with "
                    "a privilege, and Wine makes no symbolic links or junctions at all";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give links to another user";
    struct Case
    {
        const char *label;
        bool linkOfNobody; // the link to the folder
        bool throughNobodysLink; // the link leads through a link of nobody's on the way
        bool startAsNobody;
        bool followed;
    } cases[] = {
        { "another user's link to a folder", true, false, false, false },
        { "the process's link to a folder", false, false, false, true },
        { "the process's link, on through another user's link", false, true, false, false },
        { "root's link, for an unprivileged start", false, false, true, true },
        { "the user's own link, for that user", true, false, true, true },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString shared = sharedFolder(folder, QStringLiteral("shared%1").arg(index));
        const QString elsewhere = folder.mkdir(QStringLiteral("elsewhere%1").arg(index++));
        openToEveryone(elsewhere);
        QString linkTarget = elsewhere;
        if (c.throughNobodysLink) {
            ASSERT_TRUE(QFile::link(elsewhere, shared + QStringLiteral("/hop")));
            giveToNobody(shared + QStringLiteral("/hop"));
            linkTarget = shared + QStringLiteral("/hop");
        }
        ASSERT_TRUE(QFile::link(linkTarget, shared + QStringLiteral("/folder")));
        if (c.linkOfNobody)
            giveToNobody(shared + QStringLiteral("/folder"));
        const QString recordPath = shared + QStringLiteral("/folder/selection.json");

        const int result = runInChild(
            [&] {
                RecordOutcome outcome = RecordOutcome::NoRecord;
                const bool active = startWithRecord(recordPath, &outcome) == Active;
                const RecordOutcome expected
                    = c.followed ? RecordOutcome::Written : RecordOutcome::NotWritten;
                return active && outcome == expected ? 0 : 1;
            },
            c.startAsNobody);

        EXPECT_EQ(result, 0);
        EXPECT_EQ(entriesOf(elsewhere),
                  c.followed ? QStringList { QStringLiteral("selection.json") } : QStringList());
        if (c.followed)
            EXPECT_EQ(fileBytes(elsewhere + QStringLiteral("/selection.json")), writtenRecord);
    }
#endif
}

// The new record's name beside the old one cannot be guessed: another user who may write the
// folder could otherwise take every name the start would try (they were its process id and a
// counter from 0 to 199) and keep it from ever writing the record. The names taken hold the
// start's own process, which lives, so the start also removes none of them. As root they are
// given to another user; elsewhere (and on Windows, where that needs a privilege) they are the
// process's own.
TEST_F(RecordFaults, NamesTakenBeforehandCannotBlockTheRecord)
{
#ifdef _WIN32
    const QString shared = folder.mkdir(QStringLiteral("shared"));
    const bool toNobody = false;
#else
    const QString shared = sharedFolder(folder, QStringLiteral("shared"));
    const bool toNobody = geteuid() == 0;
#endif
    const QString recordPath = shared + QStringLiteral("/selection.json");
    const int result = runInChild([&] {
        for (int n = 0; n < 200; ++n) {
            const QString taken = recordPath
                + QStringLiteral(".kvx-%1-%2").arg(QCoreApplication::applicationPid()).arg(n);
            QFile file(taken);
            if (!file.open(QIODevice::WriteOnly))
                return 2;
#ifndef _WIN32
            if (toNobody && ::chown(QFile::encodeName(taken).constData(), nobodyId, nobodyId) != 0)
                return 2;
#endif
        }
        RecordOutcome outcome = RecordOutcome::NoRecord;
        const bool active = startWithRecord(recordPath, &outcome) == Active;
        return active && outcome == RecordOutcome::Written ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fileBytes(recordPath), writtenRecord);
    EXPECT_EQ(entriesOf(shared).size(), 201)
        << (toNobody ? "given to nobody" : "the process's own");
}

#ifndef _WIN32
void killAtTheRename(const QString &)
{
    ::raise(SIGKILL);
}
#endif

// A start killed after its new record got a name beside the old one and before it took the old
// one's place leaves that copy behind. The next write removes it, and every such leftover of a
// writer that is gone, but nothing else: not another user's, not a link, not another file's, not
// one a living writer still holds, not one of the older form whose process lives. (Windows ends
// no process of its own in the test's: the copy is left there as such a start leaves it, a file
// of its name that nobody holds.)
TEST_F(RecordFaults, LeftoversOfAKilledStartAreRemovedByTheNext)
{
    const QString recordFolder = folder.mkdir(QStringLiteral("record"));
    const QString recordPath = folder.write(QStringLiteral("record/selection.json"), oldRecord);
#ifdef _WIN32
    folder.write(QStringLiteral("record/selection.json.kvx-5e1ec7ed0ff1ce00"), writtenRecord);
    // No process has an id this large; Windows gives out small ones.
    const qint64 ended = 999999996;
#else
    const int killed = runInChild([&] {
        FileAccess::WriteObserver observer;
        observer.temporaryNamed = killAtTheRename;
        return startWithRecord(recordPath, nullptr, &observer);
    });
    ASSERT_EQ(killed, 128 + SIGKILL);
#endif
    QStringList leftovers = entriesOf(recordFolder);
    leftovers.removeOne(QStringLiteral("selection.json"));
    ASSERT_EQ(leftovers.size(), 1);
    EXPECT_EQ(fileBytes(recordFolder + QLatin1Char('/') + leftovers.first()), writtenRecord);
    EXPECT_EQ(fileBytes(recordPath), oldRecord);

#ifndef _WIN32
    // A process that has ended, whose id the older names hold.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
#endif
    const QString prefix = recordPath + QStringLiteral(".kvx-");
    const QString random = QStringLiteral("0123456789abcdef");
    folder.write(QStringLiteral("record/selection.json.kvx-%1-0").arg(ended), "older, gone");
    const QString living = folder.write(
        QStringLiteral("record/selection.json.kvx-%1-3").arg(QCoreApplication::applicationPid()),
        "older, living");
    const QString locked = folder.write(QStringLiteral("record/selection.json.kvx-") + random,
                                        "held by a living writer");
    const QString others = folder.write(QStringLiteral("record/selection.json.kvx-")
                                            + QStringLiteral("fedcba9876543210"),
                                        "another user's");
    const QString otherFile
        = folder.write(QStringLiteral("record/other.json.kvx-") + random, "another file's");
    // Where the system makes no symbolic link for this process, that case is left out.
    const QString link = prefix + QStringLiteral("00000000000000aa");
    const bool linked = makeSymbolicLink(otherFile, link);
#ifdef _WIN32
    const bool asRoot = false;
    // A writer keeps its new file open until it has its final name.
    QFile holder(locked);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
#else
    const bool asRoot = geteuid() == 0;
    if (asRoot)
        giveToNobody(others);
    const int lock = ::open(QFile::encodeName(locked).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
#endif

    EXPECT_EQ(startWithRecord(recordPath), Active);
#ifdef _WIN32
    holder.close();
#else
    ::close(lock);
#endif
    EXPECT_EQ(fileBytes(recordPath), writtenRecord);
    QStringList expected = { QStringLiteral("selection.json"), QFileInfo(living).fileName(),
                             QFileInfo(locked).fileName(), QFileInfo(otherFile).fileName() };
    if (linked)
        expected.append(QFileInfo(link).fileName());
    if (asRoot)
        expected.append(QFileInfo(others).fileName());
    expected.sort();
    EXPECT_EQ(entriesOf(recordFolder), expected);
}

// After the rename the folder that holds the record is synchronised, or a power loss could bring
// the old record back; the observer sees each folder synchronised and, at that moment, the record.
QStringList syncedFolders;
QList<QByteArray> recordsWhenSynced;
QString observedRecord;

void observeFolderSync(const QString &syncedFolder)
{
    syncedFolders.append(syncedFolder);
    recordsWhenSynced.append(fileBytes(observedRecord));
}

FileAccess::WriteObserver folderSyncObserver()
{
    FileAccess::WriteObserver observer;
    observer.folderSynced = observeFolderSync;
    return observer;
}

TEST_F(RecordFaults, FolderOfTheReplacedRecordIsSynchronised)
{
    const QString recordFolder = folder.mkdir(QStringLiteral("record"));
    const QString elsewhere = folder.mkdir(QStringLiteral("elsewhere"));
    folder.write(QStringLiteral("record/selection.json"), oldRecord);
    // Where the system makes no symbolic link for this process (Wine, Windows without the
    // privilege), the case of a link is left out.
    const bool linked = makeSymbolicLink(elsewhere + QStringLiteral("/target.json"),
                                         recordFolder + QStringLiteral("/linked.json"));
    struct Case
    {
        const char *label;
        QString recordPath;
        QString recordRead; // the file that holds the record written
        QStringList expectedFolders;
    } cases[] = {
        { "a record replaced",
          recordFolder + QStringLiteral("/selection.json"),
          recordFolder + QStringLiteral("/selection.json"),
          { recordFolder } },
        { "a record created",
          recordFolder + QStringLiteral("/new.json"),
          recordFolder + QStringLiteral("/new.json"),
          { recordFolder } },
        { "a record written through the process's link: the target's folder",
          recordFolder + QStringLiteral("/linked.json"),
          elsewhere + QStringLiteral("/target.json"),
          { elsewhere } },
        { "no record written",
          folder.filePath(QStringLiteral("missing/selection.json")),
          QString(),
          {} },
    };
    const FileAccess::WriteObserver observer = folderSyncObserver();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (!linked && c.recordPath.endsWith(QStringLiteral("/linked.json")))
            continue;
        syncedFolders.clear();
        recordsWhenSynced.clear();
        observedRecord = c.recordRead;
        EXPECT_EQ(startWithRecord(c.recordPath, nullptr, &observer), Active);
        EXPECT_EQ(syncedFolders, c.expectedFolders);
        for (const QByteArray &record : qAsConst(recordsWhenSynced))
            EXPECT_EQ(record, writtenRecord);
    }
}

// What tells a rewritten file from one left alone: a replacement is a new file (a new inode where
// the system has them), written now.
struct FileStamp
{
    quint64 inode;
    QDateTime modified;
};

FileStamp stampOf(const QString &path)
{
    quint64 inode = 0;
#ifndef _WIN32
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    inode = status.st_ino;
#endif
    return { inode, QFileInfo(path).lastModified() };
}

bool sameStamp(const FileStamp &a, const FileStamp &b)
{
    return a.inode == b.inode && a.modified == b.modified;
}

// Writes the file with a modification time long past, which no rewrite keeps.
void writeOldFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(1000000000123, Qt::UTC),
                                 QFileDevice::FileModificationTime));
}

// Asserts what one call that gave the file `expected` did: rewrote it, folder sync included, or
// left it as it was; either way nothing else is left in its folder.
void expectRewritten(const QString &path, const FileStamp &before, const QByteArray &expected,
                     bool rewritten)
{
    EXPECT_EQ(fileBytes(path), expected);
    EXPECT_EQ(sameStamp(stampOf(path), before), !rewritten);
    const QString recordFolder = QFileInfo(path).absolutePath();
    EXPECT_EQ(syncedFolders, rewritten ? QStringList { recordFolder } : QStringList());
    EXPECT_EQ(QDir(recordFolder)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList { QFileInfo(path).fileName() });
}

// A start whose record would come out byte for byte as it is writes nothing: on flash storage a
// write per start wears the disk for nothing. Any other record is replaced as always.
TEST_F(RecordFaults, RecordIsRewrittenOnlyWhenItsBytesChange)
{
    QByteArray sameSize = writtenRecord;
    sameSize.replace("    ", "\t   "); // other white space, the same entries
    ASSERT_EQ(sameSize.size(), writtenRecord.size());
    struct Case
    {
        const char *label;
        QByteArray before;
        bool rewritten;
    } cases[] = {
        { "the same selection", writtenRecord, false },
        { "another selection", oldRecord, true },
        { "the same size, other bytes", sameSize, true },
        { "a prefix of the record", writtenRecord.left(writtenRecord.size() - 1), true },
        { "the record and more", writtenRecord + "\n", true },
    };
    const FileAccess::WriteObserver observer = folderSyncObserver();
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString recordPath = folder.mkdir(QStringLiteral("record%1").arg(index++))
            + QStringLiteral("/selection.json");
        writeOldFile(recordPath, c.before);
        const FileStamp before = stampOf(recordPath);
        syncedFolders.clear();
        observedRecord = recordPath;

        RecordOutcome outcome = RecordOutcome::NoRecord;
        EXPECT_EQ(startWithRecord(recordPath, &outcome, &observer), Active);
        EXPECT_EQ(outcome, RecordOutcome::Written);
        expectRewritten(recordPath, before, writtenRecord, c.rewritten);
    }
}

// The comparison reads the file in chunks: a difference in any of them, or at the end, counts.
TEST_F(RecordFaults, ReplacementComparesTheWholeFile)
{
    const int chunk = 64 * 1024;
    QByteArray large(3 * chunk + 100, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 26);
    QByteArray lastDiffers = large;
    lastDiffers[lastDiffers.size() - 1] = '!';
    QByteArray secondChunkDiffers = large;
    secondChunkDiffers[chunk] = '!';
    struct Case
    {
        const char *label;
        QByteArray before;
        QByteArray given;
        bool rewritten;
    } cases[] = {
        { "the same chunks", large, large, false },
        { "exactly one chunk, the same", large.left(chunk), large.left(chunk), false },
        { "both empty", QByteArray(), QByteArray(), false },
        { "the last byte differs", lastDiffers, large, true },
        { "the second chunk's first byte differs", secondChunkDiffers, large, true },
        { "one chunk and a byte more", large.left(chunk + 1), large.left(chunk), true },
        { "empty bytes for a file", large, QByteArray(), true },
    };
    const FileAccess::WriteObserver observer = folderSyncObserver();
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path
            = folder.mkdir(QStringLiteral("file%1").arg(index++)) + QStringLiteral("/data");
        writeOldFile(path, c.before);
        const FileStamp before = stampOf(path);
        syncedFolders.clear();
        observedRecord = path;

        EXPECT_TRUE(FileAccess::writeFile(path, c.given, &observer).written());
        expectRewritten(path, before, c.given, c.rewritten);
    }
}

// Without /proc (a bare chroot, say) the new record cannot be written as a file without a name
// and named afterwards; it is then written under a temporary name, and replaces the old one all the
// same, leaving nothing else behind. In a child with a mount namespace of its own, where an empty
// file system hides /proc.
TEST_F(RecordFaults, RecordIsReplacedWithoutProc)
{
#ifdef _WIN32
    GTEST_SKIP() << "no /proc and no mount namespaces on Windows";
#else
    const QString recordPath = folder.write(QStringLiteral("record/selection.json"), oldRecord);
    const int result = runInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return 77;
        if (QFileInfo::exists(QStringLiteral("/proc/self")))
            return 2;
        return startWithRecord(recordPath) == Active ? 0 : 1;
    });
    if (result == 77)
        GTEST_SKIP() << "no right to hide /proc in a mount namespace";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fileBytes(recordPath), writtenRecord);
    EXPECT_EQ(QDir(folder.filePath(QStringLiteral("record")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList { QStringLiteral("selection.json") });
#endif
}

} // namespace
