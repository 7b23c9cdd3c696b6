/*
 * Checks how VersionSelector writes the record file and reads it back, using real files in a test
 * folder. The RecordFile tests share a fixture with a folder, a selector and a record path, and
 * cover round trips, exact bytes, unchanged records, unusable paths and a failing write. The
 * RecordRead test runs once for each row of a table of file contents. Most checks turn the entries
 * into lists of strings with pairs, or compare raw bytes taken by readBytes.
 */
#include "Bundle.h"
#include "BundleFixtures.h"
#include "VersionSelector.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Opens the file without text mode, so carriage returns stay visible. A file that cannot be opened
// gives the same empty result as an empty file, so a test that relies on the content must check
// for that itself.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The record is a text file: its line breaks are the platform's.
QByteArray textFile(QByteArray bytes)
{
#ifdef Q_OS_WIN
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

// Turns each entry into a two-string list, name first, so that == compares a whole record
// including order and repeats. A null string equals an empty one here, so these tests do not tell
// the two apart.
QList<QStringList> pairs(const QList<RecordEntry> &entries)
{
    QList<QStringList> result;
    for (const RecordEntry &entry : entries)
        result.append({ entry.name, entry.version });
    return result;
}

class RecordFile : public ::testing::Test
{
protected:
    // The folder must be declared before recordPath, whose initializer asks it for the path.
    TestFolder folder;
    // Built without a path of its own; the tests give the path with every call.
    VersionSelector selector { QString() };
    QString recordPath = folder.filePath(QStringLiteral("record.json"));
};

TEST_F(RecordFile, RoundTripKeepsOrderRepeatsAndNonAscii)
{
    LoadedBundles loaded(writeManifests(folder,
                                        { { "Zeta", "2.0.0.0", {} },
                                          { "\xC3\x84lpha \"q\"\\\t", "1..2.~", {} },
                                          { "\xE6\xBC\xA2\xE5\xAD\x97", "1.0.0.0", {} } }));
    // Three bundles make four entries, because the first one is listed twice. The names hold a
    // quote, a backslash and a tab, which JSON has to escape, as well as characters of two and
    // three UTF-8 bytes.
    const QList<Bundle *> written
        = { loaded.list.at(0), loaded.list.at(1), loaded.list.at(0), loaded.list.at(2) };
    selector.writeRecord(recordPath, written);

    QList<QStringList> expected;
    // The expected values come from the loaded bundles and not from the literals above, so only
    // the trip through the record is tested, not the reading of manifests.
    for (Bundle *bundle : written)
        expected.append({ bundle->getName(), bundle->getVersion() });
    EXPECT_EQ(pairs(selector.readRecord(recordPath)), expected);
}

TEST_F(RecordFile, ExactBytes)
{
    selector.writeRecord(recordPath, {});
    EXPECT_EQ(readBytes(recordPath), textFile("[\n]\n\n"));
    EXPECT_TRUE(selector.readRecord(recordPath).isEmpty());

    LoadedBundles loaded(
        writeManifests(folder, { { "A", "1.0.0.0", {} }, { "B\xC3\xA9", "2.~..3", {} } }));
    selector.writeRecord(recordPath, loaded.list);
    EXPECT_EQ(readBytes(recordPath),
              textFile("[\n"
                       "    {\n"
                       "        \"BundleName\": \"A\",\n"
                       "        \"BundleVersion\": \"1.0.0.0\"\n"
                       "    },\n"
                       "    {\n"
                       "        \"BundleName\": \"B\xC3\xA9\",\n"
                       "        \"BundleVersion\": \"2.~..3\"\n"
                       "    }\n"
                       "]\n"
                       "\n"));
    // Rewriting replaces the whole file, shorter or not.
    selector.writeRecord(recordPath, {});
    EXPECT_EQ(readBytes(recordPath), textFile("[\n]\n\n"));
}

// The same selection again writes nothing: the file keeps its modification time. Any other
// selection is written, even one that only orders the same bundles differently. On Windows the
// record on disk has a carriage return before each line feed, and is compared that way.
TEST_F(RecordFile, UnchangedRecordIsNotWrittenAgain)
{
    LoadedBundles loaded(
        writeManifests(folder, { { "A", "1.0.0.0", {} }, { "B", "2.0.0.0", {} } }));
    const QList<Bundle *> a = { loaded.list.at(0) };
    const QList<Bundle *> ab = loaded.list;
    const QList<Bundle *> ba = { loaded.list.at(1), loaded.list.at(0) };
    // A time far in the past, so that any real write, which stamps the current time, shows as a
    // difference.
    const QDateTime longAgo = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);
    struct Case
    {
        const char *label;
        QList<Bundle *> first;
        QList<Bundle *> then;
        // Whether the second write has to touch the file.
        bool rewritten;
    } cases[] = {
        { "the same selection", ab, ab, false },
        { "an empty selection again", {}, {}, false },
        { "another selection", a, ab, true },
        { "the same bundles in another order", ba, ab, true },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = folder.filePath(QStringLiteral("record%1.json").arg(index));
        // The index is advanced only here, after the record path has used it, so both files of a
        // case carry the same number.
        const QString fresh = folder.filePath(QStringLiteral("fresh%1.json").arg(index++));
        selector.writeRecord(path, c.first);
        {
            // Append mode opens the file for setFileTime without truncating it, and the block
            // closes it before the selector writes again.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
            ASSERT_TRUE(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
        }

        selector.writeRecord(path, c.then);
        // The same selection written to a path with no earlier record gives the bytes to expect,
        // whether or not the first file was rewritten.
        selector.writeRecord(fresh, c.then);
        EXPECT_EQ(readBytes(path), readBytes(fresh));
        EXPECT_EQ(QFileInfo(path).lastModified() == longAgo, !c.rewritten);
    }
}

struct ReadCase
{
    const char *title;
    QByteArray content;
    QList<QStringList> entries;
};

// Text that is not a complete JSON array gives no entries at all. Inside an array every element
// gives one entry, even if it is no object: [7] yields one entry with two empty strings, and the
// row with wrong member types yields three. Members that are missing or not strings read as empty.
const ReadCase readCases[] = {
    { "empty file", "", {} },
    { "not JSON", "BundleName: A", {} },
    { "truncated array", "[{\"BundleName\": \"A\", \"BundleVersion\": \"1\"}", {} },
    { "object at top level", "{\"BundleName\": \"A\", \"BundleVersion\": \"1.0.0.0\"}", {} },
    { "string at top level", "\"A\"", {} },
    { "element is a number", "[7]", { { "", "" } } },
    { "only the name", "[{\"BundleName\": \"A\"}]", { { "A", "" } } },
    { "wrong member types",
      "[{\"BundleName\": 3, \"BundleVersion\": [\"1\"]}, null, \"A\"]",
      { { "", "" }, { "", "" }, { "", "" } } },
    { "manifest keys are not record keys",
      "[{\"Bundle Name\": \"A\", \"Bundle Version\": \"1.0.0.0\"}]",
      { { "", "" } } },
    { "other members ignored, duplicates kept, no folding",
      "[{\"x\": 1, \"BundleVersion\": \" 1.0 \", \"BundleName\": \"a\"}, "
      "{\"BundleName\": \"a\", \"BundleVersion\": \" 1.0 \"}]",
      { { "a", " 1.0 " }, { "a", " 1.0 " } } },
    { "byte-order mark skipped",
      "\xEF\xBB\xBF[{\"BundleName\": \"A\", \"BundleVersion\": \"1\"}]",
      { { "A", "1" } } },
    { "CRLF line breaks",
      "[\r\n    {\r\n        \"BundleName\": \"A\",\r\n"
      "        \"BundleVersion\": \"1\"\r\n    }\r\n]\r\n\r\n",
      { { "A", "1" } } },
    { "invalid UTF-8 inside a string",
      "[{\"BundleName\": \"A\xFF\", \"BundleVersion\": \"1\"}]",
      { { "A\xEF\xBF\xBD", "1" } } },
};

class RecordRead : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(RecordRead, MalformedContent)
{
    const ReadCase &c = GetParam();
    TestFolder folder;
    const QString path = folder.write(QStringLiteral("record.json"), c.content);
    // The title is printed on failure, as the parameterized test itself only carries the row's
    // index.
    EXPECT_EQ(pairs(VersionSelector(path).readRecord(path)), c.entries) << c.title;
}

INSTANTIATE_TEST_SUITE_P(RecordFile, RecordRead, ::testing::ValuesIn(readCases));

TEST_F(RecordFile, HugeRecordReadsEveryEntry)
{
    QByteArray content = "[";
    for (int i = 0; i < 200000; ++i) {
        // The comma goes before every element but the first, as a trailing one would make the
        // array invalid JSON.
        content += i ? "," : "";
        content += "{\"BundleName\":\"N" + QByteArray::number(i) + "\",\"BundleVersion\":\"1\"}";
    }
    content += "]";
    const QString path = folder.write(QStringLiteral("huge.json"), content);
    const QList<RecordEntry> entries = selector.readRecord(path);
    // Has to stop the test on a mismatch, because last() must not be called on an empty list.
    ASSERT_EQ(entries.size(), 200000);
    EXPECT_EQ(entries.last().name, QStringLiteral("N199999"));
}

// The strict message handler fails these on any Qt warning (an empty name given to QFile, a
// directory opened as a file).
TEST_F(RecordFile, PathsThatCannotHoldARecord)
{
    LoadedBundles loaded(writeManifests(folder, { { "A", "1.0.0.0", {} } }));
    const QString directory = folder.mkdir(QStringLiteral("dir"));
    const QString missingFolder = folder.filePath(QStringLiteral("nowhere/record.json"));
    // Taken after the manifests and the directory exist, so any later difference comes from the
    // reads and writes below. Hidden entries are listed too, which would reveal a leftover dot
    // file.
    const QStringList before
        = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    for (const QString &path : { QString(), directory, missingFolder }) {
        EXPECT_TRUE(selector.readRecord(path).isEmpty());
        selector.writeRecord(path, loaded.list);
    }
    EXPECT_TRUE(QFileInfo(directory).isDir());
    EXPECT_TRUE(QDir(directory).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("nowhere"))));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              before);
}

#ifdef Q_OS_UNIX
// A write that really fails: a child process may write at most a few bytes per file, so the new
// record cannot be written (root ignores permissions, not this limit). The old record must
// survive byte for byte, and no temporary file may be left behind.
TEST_F(RecordFile, FailedWriteKeepsTheOldRecord)
{
    LoadedBundles loaded(
        writeManifests(folder, { { "A", "1.0.0.0", {} }, { "B", "2.0.0.0", {} } }));
    // A folder of its own keeps the manifests out of the listing that is checked at the end.
    const QString recordFolder = folder.mkdir(QStringLiteral("records"));
    const QString path = recordFolder + QStringLiteral("/record.json");
    selector.writeRecord(path, { loaded.list.at(0) });
    const QByteArray old = readBytes(path);
    // Without this, a first write that failed would leave both readings empty and let the
    // comparison below pass.
    ASSERT_FALSE(old.isEmpty());

    // The limit holds for a whole process and a lowered hard limit cannot normally be raised
    // again, so it is set in a child and the test process stays unrestricted.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Any Qt message in the child counts as a failure too.
        qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &) { _exit(3); });
        // The default action of SIGXFSZ ends the process; with the signal ignored, the write call
        // returns an error that the writer has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 16 bytes, far less than a record with two entries needs.
        const rlimit limit { 16, 16 };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        VersionSelector(path).writeRecord(path, loaded.list);
        // Leaves at once, so the child neither continues the test nor runs destructors and exit
        // handlers on what it shares with the parent, such as the test folder.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal killed the child. Otherwise the exit code tells what happened: 0 when the
    // write returned, 2 when the limit could not be set, 3 after a Qt message.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(QDir(recordFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList { QStringLiteral("record.json") });

    // Without the limit the same write goes through.
    selector.writeRecord(path, loaded.list);
    EXPECT_EQ(selector.readRecord(path).size(), 2);
}

#else
// Keeps the test's name on other platforms, where it is reported as skipped instead of being
// absent.
TEST_F(RecordFile, FailedWriteKeepsTheOldRecord)
{
    GTEST_SKIP() << "a limit on the bytes a process may write (RLIMIT_FSIZE) is POSIX's";
}
#endif // Q_OS_UNIX

} // namespace
