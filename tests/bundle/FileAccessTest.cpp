#include "FileAccess.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

using FileAccess::ReadOutcome;

namespace {

// A reader that keeps folders open must give, path for path, what reading each path on its own
// gives: the same outcome and the same bytes, whichever folder it read from before. The paths go
// from folder to folder and back, through links, and past what cannot be read at all.
TEST(FileAccess, FolderReaderGivesWhatEachPathGivesAlone)
{
    TestFolder folder;
    const qint64 bound = 16;
    folder.write(QStringLiteral("a/one"), "first");
    folder.write(QStringLiteral("a/empty"), "");
    folder.write(QStringLiteral("a/large"), QByteArray(bound + 1, 'x'));
    folder.write(QStringLiteral("b/two"), "second");
    folder.mkdir(QStringLiteral("a/sub"));
    // Where the system makes no links for this process (Wine), the paths through them are left out.
    const bool links = makeSymbolicLink(folder.filePath(QStringLiteral("b/two")),
                                        folder.filePath(QStringLiteral("a/toTwo")))
        && makeSymbolicLink(folder.filePath(QStringLiteral("b")),
                            folder.filePath(QStringLiteral("linkedB")))
        && makeSymbolicLink(folder.filePath(QStringLiteral("a/gone")),
                            folder.filePath(QStringLiteral("a/dangling")));
#ifdef Q_OS_UNIX
    ASSERT_EQ(
        mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("a/fifo"))).constData(), 0600), 0);
#endif

    const struct
    {
        const char *relative;
        ReadOutcome outcome;
        QByteArray bytes;
        bool throughLink = false;
    } cases[] = {
        { "a/one", ReadOutcome::Read, "first" },
        { "a/empty", ReadOutcome::Read, "" },
        { "a/large", ReadOutcome::Unopenable, "" },
        { "a/sub", ReadOutcome::Unopenable, "" },
#ifdef Q_OS_UNIX
        { "a/fifo", ReadOutcome::Unopenable, "" },
#endif
#ifdef Q_OS_WIN
        // Every folder seems to hold the devices NUL and CON (nul.manifest too, before Windows
        // 11): they are no files to read.
        { "a/nul", ReadOutcome::Unopenable, "" },
        { "a/CON", ReadOutcome::Unopenable, "" },
#endif
        { "a/missing", ReadOutcome::Missing, "" },
        { "a/dangling", ReadOutcome::Missing, "", true },
        { "a/toTwo", ReadOutcome::Read, "second", true },
        { "b/two", ReadOutcome::Read, "second" },
        { "a/one", ReadOutcome::Read, "first" },
        { "linkedB/two", ReadOutcome::Read, "second", true },
        { "nowhere/one", ReadOutcome::Missing, "" },
        { "a/one/below", ReadOutcome::Missing, "" },
        { "b/two", ReadOutcome::Read, "second" },
    };
    FileAccess::FolderReader reader;
    FileAccess::FolderReader keeping;
    // A caller may give the same buffer for every file: it then holds what the last file gave.
    QByteArray kept = "stale";
    for (const auto &c : cases) {
        if (c.throughLink && !links)
            continue;
        const QString path = folder.filePath(QString::fromLatin1(c.relative));
        QByteArray alone = "stale";
        QByteArray read = "stale";
        EXPECT_EQ(FileAccess::readRegularFile(path, bound, alone), c.outcome) << c.relative;
        EXPECT_EQ(reader.read(path, bound, read), c.outcome) << c.relative;
        EXPECT_EQ(keeping.read(path, bound, kept), c.outcome) << c.relative;
        EXPECT_EQ(alone, c.bytes) << c.relative;
        EXPECT_EQ(read, c.bytes) << c.relative;
        EXPECT_EQ(kept, c.bytes) << c.relative;
    }
    // Paths without a folder of their own: relative to the working folder, and empty.
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.filePath(QStringLiteral("a"))));
    QByteArray bytes;
    EXPECT_EQ(reader.read(QStringLiteral("one"), bound, bytes), ReadOutcome::Read);
    EXPECT_EQ(bytes, QByteArray("first"));
    EXPECT_EQ(reader.read(QString(), bound, bytes), ReadOutcome::Missing);
    ASSERT_TRUE(QDir::setCurrent(working));
}

#ifdef Q_OS_LINUX
// The names in the folder that were opened since the last call, as inotify saw them.
QStringList openedNames(int watch)
{
    QStringList names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof(buffer));
        if (got <= 0)
            return names;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->len > 0)
                names << QString::fromLocal8Bit(event->name);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

// Opening a device can act on it (a watchdog starts, a tape rewinds), so what is not a regular
// file must be refused before it is opened, by either reader, also behind a link.
TEST(FileAccess, WhatIsNoRegularFileIsNeverOpened)
{
    TestFolder folder;
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, folder.filePath(QStringLiteral("toFifo"))));
    const QString plain = folder.write(QStringLiteral("plain"), "bytes");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(folder.path()).constData(), IN_OPEN), 0);

    FileAccess::FolderReader reader;
    QByteArray bytes;
    for (const char *name : { "fifo", "toFifo", "fifo" }) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        EXPECT_EQ(FileAccess::readRegularFile(path, 1024, bytes), ReadOutcome::Unopenable);
        EXPECT_EQ(reader.read(path, 1024, bytes), ReadOutcome::Unopenable);
    }
    EXPECT_EQ(openedNames(watch), QStringList());
    // The watch does see an open: the regular file's.
    EXPECT_EQ(reader.read(plain, 1024, bytes), ReadOutcome::Read);
    EXPECT_EQ(openedNames(watch), QStringList { QStringLiteral("plain") });
    ::close(watch);
}
#else
TEST(FileAccess, WhatIsNoRegularFileIsNeverOpened)
{
    GTEST_SKIP() << "seeing every open of a folder takes inotify, which is Linux's";
}
#endif

} // namespace
