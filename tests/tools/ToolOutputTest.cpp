// What kvx writes: a file only where a regular file may be replaced and only through links that
// can be trusted; output whose size follows from what it read.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifndef Q_OS_WIN

const uid_t nobody = 65534;

// An installation whose bundles all would start, so that a report that is written exits with 0.
QString startingInstallation(const TestFolder &folder)
{
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    folder.write(
        QStringLiteral("bundles/ok.manifest"),
        realManifest(QStringLiteral("Ok"), QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad")));
    installLibraries(bundles);
    return bundles;
}

mode_t typeOf(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & S_IFMT;
}

#endif

// The page replaces a regular file and nothing else: naming a FIFO, a device or a folder is an
// error that leaves it as it was. The device is a copy of /dev/null of the test's own.
TEST(KvxReport, ReplacesOnlyARegularFile)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "FIFOs and device nodes are made with POSIX calls";
#else
    const TestFolder folder;
    const QString bundles = startingInstallation(folder);
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString device = folder.filePath(QStringLiteral("null"));
    const bool ownDevice
        = ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const QString subfolder = folder.mkdir(QStringLiteral("folder"));
    const QString earlier = folder.write(QStringLiteral("earlier.html"), "an earlier page");
    struct Case
    {
        const char *label;
        QString path;
        mode_t type; // what stands at the path, before and after
        int exitCode;
        const char *message;
    } cases[] = {
        { "a FIFO", fifo, S_IFIFO, 1, "it is not a regular file" },
        { "a device", device, S_IFCHR, 1, "it is not a regular file" },
        { "a folder", subfolder, S_IFDIR, 1, "it is a folder" },
        { "a regular file", earlier, S_IFREG, 0, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.type == S_IFCHR && !ownDevice) {
            std::printf("skipped, no right to make a device node: %s\n", c.label);
            continue;
        }
        const ToolResult result
            = runKvx({ QStringLiteral("report"), QStringLiteral("-o"), c.path, bundles });
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.constData();
        EXPECT_EQ(typeOf(c.path), c.type);
        if (c.exitCode == 0) {
            EXPECT_TRUE(bytesOf(c.path).endsWith("</html>\n"));
            continue;
        }
        EXPECT_TRUE(
            result.err.startsWith("kvx report: cannot write " + c.path.toUtf8() + ": " + c.message))
            << result.err.constData();
        EXPECT_FALSE(result.out.contains("wrote")) << result.out.constData();
    }
    EXPECT_TRUE(QDir(subfolder).isEmpty());
    // Nothing was left beside them either.
    EXPECT_EQ(QDir(folder.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              (QStringList { QStringLiteral("bundles"), QStringLiteral("earlier.html"),
                             QStringLiteral("fifo"), QStringLiteral("folder") }
               + (ownDevice ? QStringList { QStringLiteral("null") } : QStringList())));
#endif
}

// In a folder every user may write, like /tmp, another user can put a link where the page will
// go, by default kvx-report.html in the working folder, or at a folder on the way. The page, part
// of whose text comes from manifests, must then not overwrite what the link points at: a link is
// followed only when its owner is the user who runs kvx, or root.
TEST(KvxReport, FollowsNoLinkOfAnotherUser)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "links are given to another user with POSIX calls";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    const TestFolder folder;
    const QString bundles = startingInstallation(folder);
    const QString shared = folder.mkdir(QStringLiteral("shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QByteArray precious = "a file the other user may not write\n";
    const QString target = folder.write(QStringLiteral("precious/target.txt"), precious);
    struct Case
    {
        const char *label;
        const char *link; // in the shared folder, nobody's
        QString linkTarget;
        QStringList output; // the -o option, when given
    } cases[] = {
        { "at the default name", "kvx-report.html", target, {} },
        { "at a folder on the way",
          "pages",
          QFileInfo(target).absolutePath(),
          { QStringLiteral("-o"), shared + QStringLiteral("/pages/target.txt") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString link = shared + QLatin1Char('/') + QLatin1String(c.link);
        ASSERT_TRUE(QFile::link(c.linkTarget, link));
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), nobody, nobody), 0);

        const ToolResult result = runProgram(QStringLiteral(KVX_TOOL_PATH),
                                             QStringList { QStringLiteral("report") } + c.output
                                                 + QStringList { bundles },
                                             QByteArray(), shared);
        EXPECT_EQ(result.exitCode, 1) << result.err.constData();
        // The link is named as the path given leads to it.
        EXPECT_TRUE(result.err.contains(QByteArray(c.link)
                                        + " belongs to another user, so it is not followed"))
            << result.err.constData();
        EXPECT_EQ(bytesOf(target), precious);
        EXPECT_EQ(QDir(QFileInfo(target).absolutePath())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList { QStringLiteral("target.txt") });
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        QFile::remove(link);
    }
#endif
}

// A name of 30 MB once made every row of the table as wide as itself, and plan ended in
// std::bad_alloc; the page and the JSON carried the name whole. Such a name breaks a validity rule
// of its own, and what kvx says of it stays short.
TEST(KvxOutput, TextsBeyondTheLimitsKeepEveryCommandAlive)
{
    const TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    const int size = 30 * 1024 * 1024;
    folder.write(QStringLiteral("bundles/huge.manifest"),
                 realManifest(QString(size, QLatin1Char('n')), QStringLiteral("1.0.0.0"),
                              QStringLiteral("onlyLoad")));
    for (int i = 0; i < 40; ++i)
        folder.write(QStringLiteral("bundles/m%1.manifest").arg(i),
                     realManifest(QStringLiteral("M%1").arg(i), QStringLiteral("1.0.0.0"),
                                  QStringLiteral("onlyLoad")));
    installLibraries(bundles);
    const QString page = folder.filePath(QStringLiteral("page.html"));
    // What follows "Bundle Name", in the table and in the JSON alike.
    const QByteArray reason = "\" is " + QByteArray::number(size)
        + " characters long, more than the 255 a manifest may hold";
    const QList<QStringList> commands = {
        { QStringLiteral("plan"), bundles },
        { QStringLiteral("plan"), QStringLiteral("--json"), bundles },
        { QStringLiteral("check"), bundles },
        { QStringLiteral("graph"), bundles },
        { QStringLiteral("report"), QStringLiteral("-o"), page, bundles },
    };
    for (const QStringList &command : commands) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        const ToolResult result = runKvx(command);
        EXPECT_EQ(result.exitCode, 1) << result.err.constData();
        EXPECT_LT(result.out.size() + result.err.size(), 100 * 1024);
        if (command.first() != QLatin1String("graph") && command.first() != QLatin1String("report"))
            EXPECT_TRUE(result.out.contains(reason)) << result.out.left(2000).constData();
    }
    EXPECT_LT(QFileInfo(page).size(), 1024 * 1024);
}

// Whether bytes written for a terminal hold a control character other than a line break: a C0
// control, DEL, or a C1 control as UTF-8 writes it.
QByteArray firstControl(const QByteArray &bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes.at(i));
        const bool c1 = c == 0xc2 && i + 1 < bytes.size() && uchar(bytes.at(i + 1)) >= 0x80
            && uchar(bytes.at(i + 1)) <= 0x9f;
        if ((c < 0x20 && c != '\n') || c == 0x7f || c1)
            return bytes.mid(qMax(0, i - 40), 80);
    }
    return QByteArray();
}

// Manifests and file names are written by others: in what kvx prints for a terminal their control
// characters show as escapes, so that none can retitle the terminal, move its cursor or hide
// lines. The JSON escapes them its own way.
TEST(KvxOutput, ControlCharactersOfManifestsReachNoTerminal)
{
    const TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    const QString retitle = QStringLiteral("Evil\x1b]0;owned\x07");
    const QString csi = QString(QChar(0x9b)) + QStringLiteral("31m");
    folder.write(QStringLiteral("bundles/evil.manifest"),
                 realManifest(retitle, QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad"),
                              { { csi, QStringLiteral("1.~.~.~") } }));
    folder.write(QStringLiteral("bundles/clear.manifest"),
                 realManifest(QStringLiteral("Clear"), QStringLiteral("1.0.0.\x1b[2J"),
                              QStringLiteral("onlyLoad")));
#ifdef Q_OS_WIN
    // Windows takes no control character in a file name.
    const QString hiding = QStringLiteral("bundles/hide[8m.manifest");
    const QByteArray shownFile = "hide[8m.manifest";
#else
    const QString hiding = QStringLiteral("bundles/hide\x1b[8m.manifest");
    const QByteArray shownFile = "hide\\x1b[8m.manifest";
#endif
    folder.write(hiding,
                 manifestJson(QStringLiteral("Hidden\x7f"), QStringLiteral("1.0.0.0"),
                              QStringLiteral("onlyLoad"), { QStringLiteral("lib\x08.so") }));
    // A key the format does not read is quoted in the warnings.
    QByteArray keyed = realManifest(QStringLiteral("Keyed"), QStringLiteral("1.0.0.0"),
                                    QStringLiteral("onlyLoad"));
    keyed.replace(keyed.indexOf('{'), 1, "{\"Note\\u001b[8m\": 1, ");
    folder.write(QStringLiteral("bundles/keyed.manifest"), keyed);
    installLibraries(bundles);
    const QString missing = folder.filePath(QStringLiteral("gone\x1b[2K"));
    const QByteArray shownKey = "Note\\x1b[8m";
    const QByteArray shownTitle = "Evil\\x1b]0;owned\\x07";
    const QByteArray shownCsi = "\\u009b31m";
    const QByteArray shownVersion = "1.0.0.\\x1b[2J";
    const QByteArray shownMissing = "gone\\x1b[2K";
    struct Case
    {
        QStringList command;
        QList<QByteArray> out; // what stdout must show
        QList<QByteArray> err;
    } cases[] = {
        { { QStringLiteral("plan"), bundles, missing },
          { shownTitle, shownFile, shownCsi, shownVersion, shownKey },
          { shownMissing } },
        { { QStringLiteral("run"), bundles },
          { shownTitle, shownFile, shownCsi, shownVersion, shownKey },
          {} },
        { { QStringLiteral("check"), bundles, missing },
          { shownTitle, shownFile, shownVersion, shownMissing, "lib\\x08.so", shownKey },
          {} },
        // In DOT the backslash of an escape is escaped in turn: the picture shows the escape.
        { { QStringLiteral("graph"), bundles, missing },
          { "Evil\\\\x1b]0;owned\\\\x07", "\\\\u009b31m", "Hidden\\\\x7f" },
          { shownMissing } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command.first().toStdString());
        const ToolResult result = runKvx(c.command);
        EXPECT_EQ(firstControl(result.out), QByteArray()) << result.out.constData();
        EXPECT_EQ(firstControl(result.err), QByteArray()) << result.err.constData();
        for (const QByteArray &shown : c.out)
            EXPECT_TRUE(result.out.contains(shown)) << shown.constData() << "\n"
                                                    << result.out.constData();
        for (const QByteArray &shown : c.err)
            EXPECT_TRUE(result.err.contains(shown)) << shown.constData() << "\n"
                                                    << result.err.constData();
    }
}

} // namespace
