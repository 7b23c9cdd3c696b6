// The manual page and the bash completion of kvx, checked against the tool's own help texts so
// that neither falls behind a new command or option; README's figures for the report page,
// checked against the measurement bench/README.md keeps.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

const QStringList commands
    = { QStringLiteral("plan"),   QStringLiteral("run"),    QStringLiteral("check"),
        QStringLiteral("graph"),  QStringLiteral("report"), QStringLiteral("encrypt"),
        QStringLiteral("decrypt") };

// The options a command's help text lists, in its indented option lines.
QStringList helpOptions(const QString &command)
{
    const ToolResult help = runKvx({ command, QStringLiteral("--help") });
    QStringList options;
    const QRegularExpression line(QStringLiteral("^  (-\\w, )?(--[\\w-]+)"),
                                  QRegularExpression::MultilineOption);
    auto matches = line.globalMatch(QString::fromUtf8(help.out));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (!match.captured(1).isEmpty())
            options << match.captured(1).left(2);
        options << match.captured(2);
    }
    return options;
}

QString textOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The last match of the pattern in the text, its first group; empty when there is none.
QString lastCapture(const QString &text, const QString &pattern)
{
    QString captured;
    auto matches = QRegularExpression(pattern).globalMatch(text);
    while (matches.hasNext())
        captured = matches.next().captured(1);
    return captured;
}

// README once gave the page of 100,000 bundles as about 11 MB with a first screen in about 0.3 s,
// the figures of a test installation of short names, while a real one's page was 25 to 27 MB and
// took half a second. It gives the product installation's page now, as bench/README.md last
// measured it: its size (rounded to MB) and the range of its first screens.
TEST(KvxReadme, GivesTheMeasuredFiguresOfTheReportPage)
{
    const QString readme = textOf(QStringLiteral(KVX_README));
    const QString bench = textOf(QStringLiteral(KVX_BENCH_README));
    ASSERT_FALSE(readme.isEmpty());
    const QString megabytes
        = lastCapture(bench, QStringLiteral("a page of [0-9,]+ bytes\\s+\\(([0-9.]+) MB\\)"));
    const QString firstScreen = lastCapture(
        bench, QStringLiteral("first\\s+screen\\s+([0-9]+-[0-9]+) ms after navigation start"));
    ASSERT_FALSE(megabytes.isEmpty());
    ASSERT_FALSE(firstScreen.isEmpty());
    const QString size = QString::number(qRound(megabytes.toDouble())) + QStringLiteral(" MB");
    QString paragraph = readme.mid(readme.indexOf(QStringLiteral("A page of\n  100,000 bundles")));
    paragraph = paragraph.left(paragraph.indexOf(QStringLiteral("\n- "))).simplified();
    EXPECT_TRUE(paragraph.contains(QStringLiteral("product installation gives ") + size))
        << qPrintable(size) << "\n"
        << qPrintable(paragraph);
    EXPECT_TRUE(paragraph.contains(firstScreen + QStringLiteral(" ms")))
        << qPrintable(firstScreen) << "\n"
        << qPrintable(paragraph);
}

// A manual page rendered by groff, which must say nothing about it: the text, with the overstrike
// of bold and underlined words taken out.
QString renderedPage(const QString &groff, const QString &path)
{
    QProcess render;
    render.start(groff,
                 { QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"), path });
    EXPECT_TRUE(render.waitForFinished(30000));
    EXPECT_EQ(render.exitCode(), 0);
    EXPECT_EQ(render.readAllStandardError(), QByteArray());
    QString page = QString::fromUtf8(render.readAllStandardOutput());
    page.remove(QRegularExpression(QStringLiteral(".\\x08")));
    page.replace(QChar(0x2010), QLatin1Char('-')).replace(QChar(0x2212), QLatin1Char('-'));
    return page;
}

#define REQUIRE_GROFF(groff)                                                                       \
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));                 \
    if (groff.isEmpty())                                                                           \
    GTEST_SKIP() << "no groff: the manual page is not rendered"

TEST(KvxManualPage, RendersWithoutWarningsAndNamesEverything)
{
    REQUIRE_GROFF(groff);
    const QString page = renderedPage(groff, QStringLiteral(KVX_MANUAL_PAGE));
    EXPECT_TRUE(page.contains(QStringLiteral("KVX " KVX_PROJECT_VERSION)));

    for (const QString &command : commands) {
        SCOPED_TRACE(qPrintable(command));
        EXPECT_TRUE(page.contains(QStringLiteral("kvx ") + command)) << qPrintable(page);
        const QStringList options = helpOptions(command);
        for (const QString &option : options)
            EXPECT_TRUE(page.contains(option)) << qPrintable(option);
    }
    for (const char *section : { "EXIT STATUS", "JSON OUTPUT", "--version" })
        EXPECT_TRUE(page.contains(QLatin1String(section))) << section;
    // Each key of the JSON object is a tagged paragraph of its own.
    for (const char *key :
         { "bundles", "manifest", "state", "reason", "dependencies", "startOrder", "cycle",
           "registrations", "end", "rootCauses", "services", "warnings" })
        EXPECT_TRUE(
            page.contains(QRegularExpression(QStringLiteral("\\n +%1\\b").arg(QLatin1String(key)))))
            << key;
    EXPECT_TRUE(page.contains(QStringLiteral("satisfiedBy")));
}

// The manifest format's page: renders cleanly and names every key of the format and the schema.
TEST(KvxManualPage, ManifestFormatRendersAndNamesEveryKey)
{
    REQUIRE_GROFF(groff);
    const QString page = renderedPage(groff, QStringLiteral(KVX_MANIFEST_FORMAT_PAGE));
    for (const char *word :
         { "Bundle Name", "Bundle Version", "BundleType", "LoadDLL", "Dependencise", "Required",
           "Optional", "~.~.~.~", "kvx-manifest.schema.json", "kvx check --strict",
           "VERSION SELECTION", "KVX " KVX_PROJECT_VERSION })
        EXPECT_TRUE(page.contains(QLatin1String(word))) << word;
}

// The completion alone, and after bash-completion's own functions, which it uses when they are
// there.
class Completion : public ::testing::TestWithParam<bool>
{
protected:
    // What the completion offers for the words typed, the last one being completed.
    QStringList complete(const QStringList &words)
    {
        QString array;
        for (const QString &word : words)
            array += QLatin1Char('\'') + word + QStringLiteral("' ");
        // The line as typed: bash splits at "=" without spaces around it.
        QString line = words.join(QLatin1Char(' '));
        line.replace(QStringLiteral(" = "), QStringLiteral("="))
            .replace(QRegularExpression(QStringLiteral(" =$")), QStringLiteral("="));
        QString script = QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; "
                                        "COMP_LINE='%4'; "
                                        "COMP_POINT=${#COMP_LINE}; _kvx; "
                                        "printf '%s\\n' \"${COMPREPLY[@]}\" | sort")
                             .arg(QStringLiteral(KVX_COMPLETION), array)
                             .arg(words.size() - 1)
                             .arg(line);
        if (GetParam())
            script.prepend(QStringLiteral("source '%1'; ").arg(bashCompletion));
        QProcess bash;
        bash.setWorkingDirectory(folder.path());
        bash.start(QStringLiteral("bash"), { QStringLiteral("-c"), script });
        bash.waitForFinished(30000);
        EXPECT_EQ(bash.readAllStandardError(), QByteArray());
        return QString::fromUtf8(bash.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
            GTEST_SKIP() << "no bash";
        if (GetParam() && !QFileInfo::exists(bashCompletion))
            GTEST_SKIP() << "no bash-completion at " << qPrintable(bashCompletion);
        folder.mkdir(QStringLiteral("bundles/core"));
        folder.mkdir(QStringLiteral("builds"));
        folder.write(QStringLiteral("bundles.txt"), "x");
        folder.write(QStringLiteral("key.txt"), "x");
    }

    const QString bashCompletion = QStringLiteral("/usr/share/bash-completion/bash_completion");
    TestFolder folder;
};

TEST_P(Completion, CommandsOptionsAndOperands)
{
    struct Case
    {
        QStringList words;
        QStringList offered;
    };
    const QList<Case> cases = {
        { { "kvx", "" },
          { "check", "decrypt", "encrypt", "graph", "help", "plan", "report", "run" } },
        { { "kvx", "re" }, { "report" } },
        { { "kvx", "--v" }, { "--version" } },
        { { "kvx", "help", "p" }, { "plan" } },
        { { "kvx", "report", "--r" }, { "--record", "--run" } },
        { { "kvx", "report", "bundles", "-" },
          { "--help", "--output", "--record", "--run", "-o" } },
        { { "kvx", "plan", "--j" }, { "--json" } },
        // Folders only where folders are wanted; files where a file is.
        { { "kvx", "plan", "bu" }, { "builds", "bundles" } },
        { { "kvx", "report", "bundles", "-o", "bu" }, { "builds", "bundles", "bundles.txt" } },
        { { "kvx", "check", "bu" }, { "builds", "bundles", "bundles.txt" } },
        { { "kvx", "run", "--record", "k" }, { "key.txt" } },
        { { "kvx", "decrypt", "--key-file", "k" }, { "key.txt" } },
        { { "kvx", "graph", "bundles/" }, { "bundles/core" } },
        // bash splits "--record=FILE" at the "=".
        { { "kvx", "plan", "--record", "=", "k" }, { "key.txt" } },
        { { "kvx", "report", "--output", "=" }, { "builds", "bundles", "bundles.txt", "key.txt" } },
        { { "kvx", "report", "--run", "bu" }, { "builds", "bundles" } },
        { { "kvx", "nonsense", "" }, {} },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(qPrintable(test.words.join(QLatin1Char(' '))));
        EXPECT_EQ(complete(test.words), test.offered);
    }
}

// Every option a command's help lists is offered for it, and nothing it does not take.
TEST_P(Completion, OffersWhatTheHelpLists)
{
    for (const QString &command : commands) {
        SCOPED_TRACE(qPrintable(command));
        QStringList expected = helpOptions(command);
        expected << QStringLiteral("--help");
        expected.sort();
        expected.removeDuplicates();
        EXPECT_EQ(complete({ QStringLiteral("kvx"), command, QStringLiteral("-") }), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Bash, Completion, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "WithBashCompletion" : "Alone";
                         });

} // namespace
