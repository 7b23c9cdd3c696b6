// kvx report as a user runs it: the page it writes for installations in temporary folders, read
// back as bytes and as the data its script works from.

#include "ReportPage.h"
#include "TestFiles.h"
#include "ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The field positions of one bundle in the page's data.
enum Field { Folder, File, Name, Version, Type, State, Problem, Reason, Dependencies };

// Bundle rows hold positions into shared string tables such as "folders" or "states", and this
// turns one back into its string. A position past the end gives an empty string, but an index that
// is no number reads as 0 and so gives the table's first entry.
QString text(const QJsonObject &data, const char *table, const QJsonValue &index)
{
    return data.value(QLatin1String(table)).toArray().at(index.toInt()).toString();
}

// Takes the working folder as well, which a test needs when the page's path is left to the tool's
// default.
ToolResult runKvxIn(const QString &folder, const QStringList &arguments)
{
    return runProgram(QStringLiteral(KVX_TOOL_PATH), arguments, QByteArray(), folder);
}

// A small installation with a bundle of every kind of outcome a dry run gives: started, left out
// by version selection, unresolved, invalid, using an optional bundle that is missing.
class SmallInstallation
{
public:
    SmallInstallation()
    {
        // The two cores share a name and differ in version, which gives version selection
        // something to leave out.
        write("core-1/core.manifest", manifestJson("core", "1.0.0.0", "onlyLoad", { "lib.so" }));
        write("core-2/core.manifest", manifestJson("core", "1.2.0.0", "onlyLoad", { "lib.so" }));
        // No manifest here is called extras. The dependency is Optional, so app can still start,
        // and its row shows how an unsatisfied dependency is stored.
        write("app/app.manifest",
              manifestJson("app", "1.0.0.0", "onlyLoad", { "lib.so" },
                           { { "core", "1.~.~.~" }, { "extras", "~.~.~.~", "Optional" } }));
        // Nothing provides widgets, and this dependency isn't marked Optional, so ui stays
        // unresolved.
        write(
            "ui/ui.manifest",
            manifestJson("ui", "2.0.0.0", "onlyLoad", { "lib.so" }, { { "widgets", "2.~.~.~" } }));
        // The JSON stops after the key, so it can't be parsed. The manifest still counts as a
        // bundle in the results.
        write("broken/broken.manifest", "{ \"Bundle Name\": ");
    }
    // Puts a lib.so beside the manifest, because the manifests name that file:
    // "core-1/core.manifest" also creates bundles/core-1/lib.so. Its content is plain text, which
    // is enough as long as the tests using this class make dry runs and load nothing.
    void write(const char *relative, const QByteArray &bytes)
    {
        folder.write(QStringLiteral("bundles/") + QLatin1String(relative), bytes);
        folder.write(QStringLiteral("bundles/") + QFileInfo(QLatin1String(relative)).path()
                         + QStringLiteral("/lib.so"),
                     "not a library");
    }
    QString path() const { return folder.filePath(QStringLiteral("bundles")); }
    // The page lies beside the bundles folder, not in it, so writing it leaves the scanned folder
    // unchanged.
    QString page() const { return folder.filePath(QStringLiteral("report.html")); }

    TestFolder folder;
};

// Runs plan and report as two processes over the same folder and compares their results field by
// field. The plan's JSON spells out each value, while the page packs bundles into arrays with
// positions into string tables, so the loop below undoes the packing.
TEST(KvxReport, DataIsWhatPlanJsonSays)
{
    const SmallInstallation installation;
    const ToolResult plan
        = runKvx({ QStringLiteral("plan"), QStringLiteral("--json"), installation.path() });
    const ToolResult report = runKvx({ QStringLiteral("report"), QStringLiteral("-o"),
                                       installation.page(), installation.path() });
    // The codes are compared with each other, not with a fixed number, because what matters here
    // is that both commands judge the installation alike.
    ASSERT_EQ(report.exitCode, plan.exitCode) << report.err.constData();
    EXPECT_TRUE(report.out.contains(installation.page().toUtf8())) << report.out.constData();

    const QJsonObject expected = jsonOf(plan);
    const QJsonObject data = ReportPage::read(installation.page()).data();
    const QJsonArray expectedBundles = expected.value(QStringLiteral("bundles")).toArray();
    const QJsonArray bundles = data.value(QStringLiteral("bundles")).toArray();
    // Two cores, app, ui and broken make five. The fixed number matters: if both lists were empty,
    // the comparison of sizes would pass and the loop would check nothing.
    ASSERT_EQ(bundles.size(), 5);
    ASSERT_EQ(bundles.size(), expectedBundles.size());
    // Rows are paired by position, so this also requires both commands to list the bundles in the
    // same order.
    for (int b = 0; b < bundles.size(); ++b) {
        const QJsonObject want = expectedBundles.at(b).toObject();
        const QJsonArray got = bundles.at(b).toArray();
        SCOPED_TRACE(qPrintable(want.value(QStringLiteral("manifest")).toString()));
        // The folder string keeps its closing slash, so joining the two parts needs no separator:
        // ".../bundles/app/" and "app.manifest" give the manifest's path.
        EXPECT_EQ(text(data, "folders", got.at(Folder)) + got.at(File).toString(),
                  want.value(QStringLiteral("manifest")).toString());
        EXPECT_EQ(got.at(Name).toString(), want.value(QStringLiteral("name")).toString());
        EXPECT_EQ(got.at(Version).toString(), want.value(QStringLiteral("version")).toString());
        EXPECT_EQ(text(data, "types", got.at(Type)), want.value(QStringLiteral("type")).toString());
        EXPECT_EQ(text(data, "states", got.at(State)),
                  want.value(QStringLiteral("state")).toString());
        EXPECT_EQ(got.at(Reason).toString(), want.value(QStringLiteral("reason")).toString());
        const QJsonArray wantDependencies = want.value(QStringLiteral("dependencies")).toArray();
        const QJsonArray dependencies = got.at(Dependencies).toArray();
        // Dependencies lie in one flat list, four values for each: name, version pattern, optional
        // flag and what satisfies it. The two of app therefore take eight values, with core at 0
        // to 3 and extras at 4 to 7.
        ASSERT_EQ(dependencies.size(), wantDependencies.size() * 4);
        for (int d = 0; d < wantDependencies.size(); ++d) {
            const QJsonObject dependency = wantDependencies.at(d).toObject();
            EXPECT_EQ(dependencies.at(4 * d).toString(),
                      dependency.value(QStringLiteral("name")).toString());
            EXPECT_EQ(dependencies.at(4 * d + 1).toString(),
                      dependency.value(QStringLiteral("version")).toString());
            EXPECT_EQ(dependencies.at(4 * d + 2).toInt() ? QStringLiteral("Optional")
                                                         : QStringLiteral("Required"),
                      dependency.value(QStringLiteral("kind")).toString());
            // The plan writes null where nothing satisfies the dependency, and the page's data has
            // -1 there. The null test has to come first, since toInt() on null gives 0.
            const QJsonValue satisfiedBy = dependency.value(QStringLiteral("satisfiedBy"));
            EXPECT_EQ(dependencies.at(4 * d + 3).toInt(),
                      satisfiedBy.isNull() ? -1 : satisfiedBy.toInt());
        }
    }
    // Comparing whole arrays checks the sequence as well as the members.
    EXPECT_EQ(data.value(QStringLiteral("order")).toArray(),
              expected.value(QStringLiteral("startOrder")).toArray());
    EXPECT_EQ(data.value(QStringLiteral("cycle")).toBool(), false);
    EXPECT_EQ(data.value(QStringLiteral("ran")).toBool(), false);
}

// A state looks the same in the graph and on the page: in the boxes the page draws and behind
// the state's name.
TEST(KvxReport, StatesAreFilledAsInTheGraph)
{
    const SmallInstallation installation;
    const ToolResult graph = runKvx({ QStringLiteral("graph"), installation.path() });
    runKvx({ QStringLiteral("report"), QStringLiteral("-o"), installation.page(),
             installation.path() });
    const ReportPage page = ReportPage::read(installation.page());
    const QJsonObject data = page.data();
    const QJsonObject fills = data.value(QStringLiteral("fills")).toObject();
    const QJsonArray bundles = data.value(QStringLiteral("bundles")).toArray();

    // Group 1 is the number in the node's name and group 2 its fill colour. An edge line doesn't
    // match, because the label must follow the first number directly. The dot doesn't match a line
    // break, so a colour can't be taken from a later node.
    const QRegularExpression node(
        QStringLiteral("\\n    b(\\d+) \\[label=.*, fillcolor=\"(#[0-9a-f]{6})\""));
    int nodes = 0;
    // The loop header counts the matches, for the check after the loop.
    for (auto match = node.globalMatch(QString::fromUtf8(graph.out)); match.hasNext(); ++nodes) {
        const QRegularExpressionMatch found = match.next();
        // The node number is used as a position in the page's bundles, so b3 is looked up in row
        // 3. This holds only while graph and report number the bundles alike. The state's name
        // then serves as the key for its colour.
        const QString state
            = text(data, "states", bundles.at(found.captured(1).toInt()).toArray().at(State));
        SCOPED_TRACE(qPrintable(state));
        EXPECT_EQ(fills.value(state).toString(), found.captured(2));
        // The style rule is compared as exact text, with the state's name as part of the class
        // name, so a change in the spacing of the page's CSS breaks this check.
        EXPECT_TRUE(page.html.contains(
            QStringLiteral(".s-%1 { background: %2; }").arg(state, found.captured(2)).toUtf8()));
    }
    // Without this count the test would pass when the pattern matches no node at all, for example
    // after a change in the graph's indentation.
    EXPECT_EQ(nodes, bundles.size()) << graph.out.constData();
}

// What the summary says is written as HTML before any script, so it reads with scripts off.
TEST(KvxReport, SummaryReadsWithoutScripts)
{
    struct Case
    {
        const char *what;
        // Paths relative to the bundles folder, each with the manifest's bytes.
        QList<QPair<QString, QByteArray>> manifests;
        bool record;
        // Fragments that must all occur in the part before the first script.
        QList<QByteArray> says;
    };
    // In the first case b needs a, so both resolve; c needs zz, which is absent; d is not JSON.
    // That gives 2 Resolved, 1 Unresolved and 1 Invalid. Its last phrase runs across a row's end
    // into the Folders row, which ties that "none" to the row just before Folders. In the second
    // case a and b require each other, so neither would start.
    const QList<Case> cases = {
        { "mixed outcomes",
          { { "a/a.manifest", manifestJson("a", "1.0.0.0", "onlyLoad", { "lib.so" }) },
            { "b/b.manifest",
              manifestJson("b", "1.0.0.0", "onlyLoad", { "lib.so" }, { { "a", "1.~.~.~" } }) },
            { "c/c.manifest",
              manifestJson("c", "1.0.0.0", "onlyLoad", { "lib.so" }, { { "zz", "1.~.~.~" } }) },
            { "d/d.manifest", "not json" } },
          false,
          { "<b>2</b> Resolved", "<b>1</b> Unresolved", "<b>1</b> Invalid",
            "<th scope=\"row\">Required cycle</th><td>none</td>",
            "<th scope=\"row\">Would start</th><td>2 (of 2 chosen",
            "<td>none</td></tr>\n<tr><th "
            "scope=\"row\">Folders" } },
        { "a Required cycle",
          { { "a/a.manifest",
              manifestJson("a", "1.0.0.0", "onlyLoad", { "lib.so" }, { { "b", "1.~.~.~" } }) },
            { "b/b.manifest",
              manifestJson("b", "1.0.0.0", "onlyLoad", { "lib.so" }, { { "a", "1.~.~.~" } }) } },
          true,
          { "<th scope=\"row\">Required cycle</th><td><span class=\"bad\">yes",
            "<th scope=\"row\">Would start</th><td>0 ", "record.json</code>" } },
        { "no manifest at all", {}, false, { "no manifest found", "<td>0 (of 0 chosen" } },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        // A new folder for each case keeps one case's manifests out of the next.
        const TestFolder folder;
        const QString bundles = folder.mkdir(QStringLiteral("bundles"));
        for (const auto &manifest : test.manifests) {
            folder.write(QStringLiteral("bundles/") + manifest.first, manifest.second);
            // The library goes beside its manifest, so "a/a.manifest" gets bundles/a/lib.so. With
            // no manifests the loop does nothing and the bundles folder stays empty.
            folder.write(QStringLiteral("bundles/") + QFileInfo(manifest.first).path()
                             + QStringLiteral("/lib.so"),
                         "x");
        }
        QStringList arguments { QStringLiteral("report"), QStringLiteral("-o"),
                                folder.filePath(QStringLiteral("page.html")), bundles };
        if (test.record)
            arguments << QStringLiteral("--record")
                      << folder.filePath(QStringLiteral("record.json"));
        const ToolResult result = runKvx(arguments);
        // Cases with unresolved or invalid bundles may end with 1, which is a finding and not a
        // failure to write the page. The upper bound rules out 2, the code the tool gives for a
        // wrong command line.
        ASSERT_GE(result.exitCode, 0);
        ASSERT_LE(result.exitCode, 1) << result.err.constData();
        const QByteArray summary
            = ReportPage::read(folder.filePath(QStringLiteral("page.html"))).staticPart();
        for (const QByteArray &phrase : test.says)
            EXPECT_TRUE(summary.contains(phrase)) << phrase.constData() << "\n"
                                                  << summary.constData();
        EXPECT_TRUE(summary.contains("<code>" + bundles.toUtf8() + "</code>"));
        EXPECT_TRUE(summary.contains(QByteArray("a dry run")));
        // The time differs from run to run, so its form alone is checked: date, T, time to the
        // second and a closing Z.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("<th scope=\"row\">Made</th><td><time>"
                                              "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</time>"))
                .match(QString::fromUtf8(summary))
                .hasMatch());
    }
}

// Names, versions, dependency patterns and folder names all reach the page; none of them can
// put markup into it or end the data block.
TEST(KvxReport, ManifestTextNeverBecomesMarkup)
{
    // This would close the data block early and open a script of its own if it reached the page
    // unescaped.
    const QString hostile = QStringLiteral("</script><script>document.title='owned'</script>");
    // Besides a tag with a handler, this holds text that already looks escaped. The &amp; must
    // come back as those five characters and not as a single ampersand.
    const QString image = QStringLiteral("<img src=x onerror=\"alert(1)\">&amp;");
    // U+2028 and U+2029 are allowed raw in JSON but count as line ends in JavaScript. The end tag
    // in capitals with a space is one that browsers accept too, so a search for the usual spelling
    // would miss it.
    const QString separators = QStringLiteral("a\u2028b\u2029c</SCRIPT >");
    const TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
#ifdef Q_OS_WIN
    // No name on Windows holds < > or ": an entity and quotes are what a folder there can hold.
    const QString markupFolder = QStringLiteral("bundles/&lt;b&gt;x&amp;'q'");
#else
    const QString markupFolder = QStringLiteral("bundles/<b>x</b>&\"q\"");
#endif
    // One manifest carries markup in its name, version, dependency name, dependency pattern and
    // folder.
    folder.write(markupFolder + QStringLiteral("/one.manifest"),
                 manifestJson(hostile, image, "onlyLoad", { "lib.so" }, { { separators, image } }));
    folder.write(markupFolder + QStringLiteral("/lib.so"), "x");
    folder.write(
        QStringLiteral("bundles/two/two.manifest"),
        manifestJson(image, "1.0.0.0", "onlyLoad", { "lib.so" }, { { hostile, "1.~.~.~" } }));
    folder.write(QStringLiteral("bundles/two/lib.so"), "x");
    const QString page = folder.filePath(QStringLiteral("page.html"));
    // The second folder doesn't exist, so its name reaches the page by another way, through a
    // warning. The run is expected to end with 1 and still write the page.
    const ToolResult result
        = runKvx({ QStringLiteral("report"), QStringLiteral("-o"), page, bundles,
                   folder.filePath(QStringLiteral("<i>missing</i>")) });
    ASSERT_EQ(result.exitCode, 1) << result.err.constData();

    const ReportPage report = ReportPage::read(page);
    // Only the page's own two script blocks, its own two tags that could run code.
    EXPECT_EQ(report.html.count("<script"), 2);
    // Lower-casing first also finds the end tag in capitals from the separators string, and
    // leaving the closing bracket out of the search allows for its space.
    EXPECT_EQ(report.html.toLower().count("</script"), 2);
    EXPECT_FALSE(report.html.contains("<img"));
    EXPECT_FALSE(report.html.contains("<b>x</b>"));
    EXPECT_FALSE(report.html.contains("<i>missing"));
    // The warning must appear escaped, not just be absent in its raw form; dropping the text would
    // satisfy the checks above but not this one.
    EXPECT_TRUE(report.staticPart().contains("<li>warning: no folder " + folder.path().toUtf8()
                                             + "/&lt;i&gt;missing&lt;/i&gt;</li>"))
        << report.staticPart().constData();
    const QByteArray data = report.dataText();
    // The last two strings are U+2028 and U+2029 in UTF-8. With no "<" in the block, no end tag
    // can occur in it, which is also what lets dataText() find the right end.
    for (const char *forbidden : { "<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9" })
        EXPECT_FALSE(data.contains(forbidden)) << forbidden;

    // The escapes are JSON's own: the script gets back exactly what the manifests say.
    const QJsonObject decoded = report.data();
    // Text that doesn't parse gives an empty object, so a broken block stops the test here with
    // its raw content shown.
    ASSERT_FALSE(decoded.isEmpty()) << data.constData();
    QStringList names;
    QStringList patterns;
    QStringList folders;
    for (const QJsonValue &bundle : decoded.value(QStringLiteral("bundles")).toArray()) {
        const QJsonArray fields = bundle.toArray();
        names << fields.at(Name).toString();
        // Position 0 of the flat list is the dependency's name, the field in which the two
        // manifests carry the separators and hostile strings.
        patterns << fields.at(Dependencies).toArray().at(0).toString();
        folders << text(decoded, "folders", fields.at(Folder));
    }
    // Sorting makes the check independent of the order of the rows. The expected list is in sorted
    // order too: both strings begin with "<", and "/" comes before "i".
    names.sort();
    EXPECT_EQ(names, (QStringList { hostile, image }));
    EXPECT_TRUE(patterns.contains(separators));
    EXPECT_TRUE(patterns.contains(hostile));
    EXPECT_TRUE(folders.contains(folder.filePath(markupFolder) + QLatin1Char('/')));
}

// Reports twice on the same installation with the same record and page paths. The dry run has to
// come first, because its check that no record exists would fail once the real start had written
// one.
TEST(KvxReport, RunReportsARealStartAndDryRunLeavesTheRecord)
{
    const TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    folder.write(QStringLiteral("bundles/core.manifest"),
                 realManifest(QStringLiteral("core"), QStringLiteral("1.0.0.0"),
                              QStringLiteral("onlyLoad")));
    folder.write(QStringLiteral("bundles/service/service.manifest"),
                 realManifest(QStringLiteral("service"), QStringLiteral("1.0.0.0"),
                              QStringLiteral("initialize"), { { "core", "1.~.~.~" } }));
    // A real start loads the libraries, so text files won't do here. They are installed in both
    // folders because core's manifest lies at the top and service's in a folder of its own.
    installLibraries(bundles);
    installLibraries(folder.filePath(QStringLiteral("bundles/service")));
    const QString record = folder.filePath(QStringLiteral("record.json"));
    const QString page = folder.filePath(QStringLiteral("page.html"));

    const ToolResult dry = runKvx({ QStringLiteral("report"), QStringLiteral("--record"), record,
                                    QStringLiteral("-o"), page, bundles });
    ASSERT_EQ(dry.exitCode, 0) << dry.err.constData();
    // Naming a record without --run must not create it.
    EXPECT_FALSE(QFile::exists(record));
    const ReportPage dryPage = ReportPage::read(page);
    EXPECT_FALSE(dryPage.data().value(QStringLiteral("ran")).toBool());
    EXPECT_TRUE(dryPage.staticPart().contains("a dry run"));

    // Uses the joined form of the options, where the run above gives option and value as separate
    // arguments. The page from the dry run is overwritten.
    const ToolResult real = runKvx({ QStringLiteral("report"), QStringLiteral("--run"),
                                     QStringLiteral("--record=") + record,
                                     QStringLiteral("--output=") + page, bundles });
    ASSERT_EQ(real.exitCode, 0) << real.err.constData();
    EXPECT_TRUE(QFile::exists(record));
    const ReportPage realPage = ReportPage::read(page);
    const QJsonObject data = realPage.data();
    EXPECT_TRUE(data.value(QStringLiteral("ran")).toBool());
    // Reads the state of the first row alone; the "2 of 2" in the summary covers the other bundle.
    EXPECT_EQ(text(data, "states",
                   data.value(QStringLiteral("bundles")).toArray().at(0).toArray().at(State)),
              QStringLiteral("Active"));
    EXPECT_TRUE(realPage.staticPart().contains("a real start"));
    EXPECT_TRUE(realPage.staticPart().contains("<th scope=\"row\">Started</th><td>2 of 2"));
    // Each service with the bundle that registered it, in the summary and in the data.
    EXPECT_TRUE(realPage.staticPart().contains("<th scope=\"row\">Services</th><td>1: "
                                               "<code>tool-test</code> (service 1.0.0.0)</td>"))
        << realPage.staticPart().constData();
    // A flat list again: the one service takes four values, beginning with its name. Comparing the
    // whole array also shows that no second service is listed.
    EXPECT_EQ(data.value(QStringLiteral("services")).toArray(),
              QJsonArray({ QStringLiteral("tool-test"), 1, 0, -1 }));
}

TEST(KvxReport, WhereThePageGoes)
{
    struct Case
    {
        const char *what;
        QStringList options; // %1 stands for the temporary folder
        int exitCode;
        const char *written; // relative to the folder; empty when nothing is written
        const char *err;
    };
    // Where a page is written the code is 0. A wrong command line ends with 2, and a path that
    // can't be written with 1.
    const QList<Case> cases = {
        { "the default name in the working folder", {}, 0, "kvx-report.html", "" },
        { "-o FILE", { "-o", "%1/a.html" }, 0, "a.html", "" },
        { "--output=FILE", { "--output=%1/b.html" }, 0, "b.html", "" },
        { "-o without its file", { "-o" }, 2, "", "kvx report: -o needs a file" },
        { "an empty --output", { "--output=" }, 2, "", "kvx report: --output needs a file" },
        { "a folder that does not exist",
          { "-o", "%1/none/c.html" },
          1,
          "",
          "kvx report: cannot write" },
        { "--json is not an option of report",
          { "--json" },
          2,
          "",
          "kvx report: unknown option --json" },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        const TestFolder folder;
        const QString bundles = folder.mkdir(QStringLiteral("bundles"));
        folder.write(QStringLiteral("bundles/a.manifest"),
                     realManifest(QStringLiteral("a"), QStringLiteral("1.0.0.0"),
                                  QStringLiteral("onlyLoad")));
        installLibraries(bundles);
        // The bundles folder goes before the options, so that a lone "-o" is the last argument.
        // With the folder after it, the tool could take that for the missing file name.
        QStringList arguments { QStringLiteral("report"), bundles };
        // replace() changes the string it is called on, so it works on a copy of the constant
        // option.
        for (const QString &option : test.options)
            arguments << QString(option).replace(QStringLiteral("%1"), folder.path());
        // Running in the temporary folder makes the default name land there, where the listing
        // below looks for it.
        const ToolResult result = runKvxIn(folder.path(), arguments);
        EXPECT_EQ(result.exitCode, test.exitCode) << result.err.constData();
        // Compares just the start of the message, which leaves the tool free to add details such
        // as the path.
        EXPECT_TRUE(result.err.startsWith(test.err)) << result.err.constData();
        const QStringList pages
            = QDir(folder.path()).entryList({ QStringLiteral("*.html") }, QDir::Files);
        if (*test.written) {
            // The whole list is compared, so a page under the default name beside the requested
            // one would fail too.
            EXPECT_EQ(pages, QStringList { QLatin1String(test.written) });
            // The closing tag at the very end shows that the page was written to its end.
            EXPECT_TRUE(ReportPage::read(folder.filePath(QLatin1String(test.written)))
                            .html.endsWith("</html>\n"));
        } else {
            EXPECT_TRUE(pages.isEmpty()) << qPrintable(pages.join(QLatin1Char(' ')));
        }
    }
}

} // namespace
