#include "FileAccess.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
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
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("b/two")),
                            folder.filePath(QStringLiteral("a/toTwo"))));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("b")),
                            folder.filePath(QStringLiteral("linkedB"))));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("a/gone")),
                            folder.filePath(QStringLiteral("a/dangling"))));
#ifdef Q_OS_UNIX
    ASSERT_EQ(
        mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("a/fifo"))).constData(), 0600), 0);
#endif

    const struct
    {
        const char *relative;
        ReadOutcome outcome;
        QByteArray bytes;
    } cases[] = {
        { "a/one", ReadOutcome::Read, "first" },     { "a/empty", ReadOutcome::Read, "" },
        { "a/large", ReadOutcome::Unopenable, "" },  { "a/sub", ReadOutcome::Unopenable, "" },
#ifdef Q_OS_UNIX
        { "a/fifo", ReadOutcome::Unopenable, "" },
#endif
        { "a/missing", ReadOutcome::Missing, "" },   { "a/dangling", ReadOutcome::Missing, "" },
        { "a/toTwo", ReadOutcome::Read, "second" },  { "b/two", ReadOutcome::Read, "second" },
        { "a/one", ReadOutcome::Read, "first" },     { "linkedB/two", ReadOutcome::Read, "second" },
        { "nowhere/one", ReadOutcome::Missing, "" }, { "a/one/below", ReadOutcome::Missing, "" },
        { "b/two", ReadOutcome::Read, "second" },
    };
    FileAccess::FolderReader reader;
    for (const auto &c : cases) {
        const QString path = folder.filePath(QString::fromLatin1(c.relative));
        QByteArray alone = "stale";
        QByteArray read = "stale";
        EXPECT_EQ(FileAccess::readRegularFile(path, bound, alone), c.outcome) << c.relative;
        EXPECT_EQ(reader.read(path, bound, read), c.outcome) << c.relative;
        EXPECT_EQ(alone, c.bytes) << c.relative;
        EXPECT_EQ(read, c.bytes) << c.relative;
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

} // namespace
