// Pages written by kvx report, opened in a real browser: headless Chromium loads the file, runs
// its scripts and hands back the document as they left it. The page's #selftest hook clicks and
// searches in the page itself and writes what it measured into #kvx-selftest.

#include "ReportPage.h"
#include "TestFiles.h"
#include "ToolRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

QString browserPath()
{
    const QString chosen = qEnvironmentVariable("KVX_BROWSER");
    if (!chosen.isEmpty())
        return chosen;
    for (const char *name : { "chromium", "chromium-browser", "google-chrome", "chrome" }) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

#define REQUIRE_BROWSER()                                                                          \
    if (browserPath().isEmpty())                                                                   \
    GTEST_SKIP() << "no Chromium found (install Debian's chromium, or set KVX_BROWSER): "          \
                    "the report page is not tested in a browser"

// Chromium run headless on the page opened at the address, in a window of the size, doing what
// the last arguments ask (--dump-dom, --screenshot=FILE); what it wrote to standard output.
QByteArray runBrowser(const QString &page, const QString &fragment, const QSize &window,
                      const QStringList &what)
{
    const QTemporaryDir profile;
    QUrl url = QUrl::fromLocalFile(page);
    url.setFragment(fragment, QUrl::DecodedMode);
    QStringList arguments {
        QStringLiteral("--headless"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--user-data-dir=") + profile.path(),
        QStringLiteral("--window-size=%1,%2").arg(window.width()).arg(window.height())
    };
#ifndef Q_OS_WIN
    // Chromium's sandbox refuses to run as root; anyone else keeps it.
    if (geteuid() == 0)
        arguments << QStringLiteral("--no-sandbox");
#endif
    arguments << what << QString::fromUtf8(url.toEncoded());
    QProcess browser;
    browser.start(browserPath(), arguments);
    if (!browser.waitForStarted(30000) || !browser.waitForFinished(120000)) {
        browser.kill();
        browser.waitForFinished();
        return QByteArray();
    }
    return browser.readAllStandardOutput();
}

// The document after the page's scripts ran, for the page opened at the address.
QByteArray documentOf(const QString &page, const QString &fragment,
                      const QSize &window = QSize(1280, 900))
{
    return runBrowser(page, fragment, window, { QStringLiteral("--dump-dom") });
}

QJsonObject selftestOf(const QByteArray &document)
{
    const QRegularExpression pattern(QStringLiteral("<pre id=\"kvx-selftest\"[^>]*>([^<]*)</pre>"));
    const QString text = pattern.match(QString::fromUtf8(document)).captured(1);
    QString json = text;
    json.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// The names in the rows the list shows, top to bottom, whole, as their cells' titles give them
// (a long name is shortened in the cell).
QStringList shownNames(const QByteArray &document)
{
    const QRegularExpression row(QStringLiteral(
        "<div class=\"row[^\"]*\" data-index=\"\\d+\"[^>]*><span title=\"([^\"]*)\""));
    QStringList names;
    auto matches = row.globalMatch(QString::fromUtf8(document));
    while (matches.hasNext())
        names << matches.next().captured(1);
    return names;
}

QByteArray detailsOf(const QByteArray &document)
{
    const int start = document.indexOf("<aside id=\"details\">");
    return document.mid(start, document.indexOf("</aside>", start) - start);
}

class Installation
{
public:
    void add(const QString &folderName, const QByteArray &manifest)
    {
        folder.write(QStringLiteral("bundles/") + folderName + QStringLiteral("/b.manifest"),
                     manifest);
        // A real library: a plan foresees a failed load of anything else.
        QFile::copy(
            QStringLiteral(KVX_TOOL_TEST_LIBRARY),
            folder.filePath(QStringLiteral("bundles/") + folderName + QStringLiteral("/lib.so")));
    }
    // Writes the page through the tool; the path, or empty when the tool failed.
    QString report()
    {
        const QString page = folder.filePath(QStringLiteral("report.html"));
        const ToolResult result = runKvx({ QStringLiteral("report"), QStringLiteral("-o"), page,
                                           folder.filePath(QStringLiteral("bundles")) });
        return result.exitCode == 0 || result.exitCode == 1 ? page : QString();
    }
    TestFolder folder;
};

QByteArray manifest(const QString &name, const QString &version,
                    const QList<QStringList> &dependencies = {})
{
    return manifestJson(name, version, "onlyLoad", { "lib.so" }, dependencies);
}

class SmallReport : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        installation = new Installation;
        installation->add(QStringLiteral("core"),
                          manifest(QStringLiteral("core"), QStringLiteral("1.0.0.0")));
        installation->add(QStringLiteral("extras"),
                          manifest(QStringLiteral("extras"), QStringLiteral("1.0.0.0")));
        installation->add(QStringLiteral("core-ui"),
                          manifest(QStringLiteral("core-ui"), QStringLiteral("1.0.0.0"),
                                   { { "widgets", "1.~.~.~" } }));
        installation->add(QStringLiteral("app"),
                          manifest(QStringLiteral("app"), QStringLiteral("2.0.0.0"),
                                   { { "core", "1.~.~.~" }, { "extras", "~.~.~.~", "Optional" } }));
        installation->add(QStringLiteral("tool"),
                          manifest(QStringLiteral("core-tool"), QStringLiteral("1.0.0.0"),
                                   { { "core-ui", "1.~.~.~" } }));
        installation->add(QStringLiteral("report"),
                          manifest(QStringLiteral("reporter"), QStringLiteral("1.0.0.0"),
                                   { { "mailer", "1.~.~.~" }, { "core", "1.~.~.~" } }));
        installation->add(QStringLiteral("x"), "{ broken");
        page = installation->report();
    }
    static void TearDownTestSuite() { delete installation; }

    static Installation *installation;
    static QString page;
};
Installation *SmallReport::installation = nullptr;
QString SmallReport::page;

// The address decides what the list shows, as a link to the page would have it.
TEST_F(SmallReport, ListFollowsTheAddress)
{
    REQUIRE_BROWSER();
    ASSERT_FALSE(page.isEmpty());
    struct Case
    {
        const char *fragment;
        QStringList names;
        const char *shown;
    };
    const QList<Case> cases = {
        { "",
          { "core", "extras", "core-ui", "app", "core-tool", "reporter", "" },
          "7 of 7 bundles" },
        { "state=Unresolved", { "core-ui", "core-tool", "reporter" }, "3 of 7 bundles" },
        { "state=Unresolved&q=core", { "core-ui", "core-tool" }, "2 of 7 bundles" },
        { "q=CORE-", { "core-ui", "core-tool" }, "2 of 7 bundles" },
        { "state=Resolved&q=ui", {}, "0 of 7 bundles" },
        { "state=NoSuchState", {}, "0 of 7 bundles" },
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.fragment);
        const QByteArray document = documentOf(page, QLatin1String(test.fragment));
        ASSERT_FALSE(document.isEmpty());
        QStringList names = shownNames(document);
        QStringList expected = test.names;
        names.sort();
        expected.sort();
        EXPECT_EQ(names, expected);
        EXPECT_TRUE(
            document.contains(QByteArray("aria-live=\"polite\">") + test.shown + "</span>"));
    }
}

// What did not start comes first, each group in discovery order.
TEST_F(SmallReport, ProblemsComeFirst)
{
    REQUIRE_BROWSER();
    ASSERT_FALSE(page.isEmpty());
    const QJsonArray bundles
        = ReportPage::read(page).data().value(QStringLiteral("bundles")).toArray();
    QStringList names;
    for (const QJsonValue &index : selftestOf(documentOf(page, QStringLiteral("selftest=1")))
                                       .value(QStringLiteral("view"))
                                       .toArray())
        names << bundles.at(index.toInt()).toArray().at(2).toString();
    ASSERT_EQ(names.size(), 7);
    QStringList problems = names.mid(0, 4);
    QStringList rest = names.mid(4);
    problems.sort();
    rest.sort();
    EXPECT_EQ(problems, (QStringList { "", "core-tool", "core-ui", "reporter" }));
    EXPECT_EQ(rest, (QStringList { "app", "core", "extras" }));
}

// A click on a row shows the bundle's links, its place in the start order and its
// neighbourhood, and puts the bundle into the address.
TEST_F(SmallReport, ClickedBundleShowsItsLinks)
{
    REQUIRE_BROWSER();
    ASSERT_FALSE(page.isEmpty());
    const QByteArray document = documentOf(page, QStringLiteral("q=app&selftest=1&click=0"));
    const QJsonObject selftest = selftestOf(document);
    ASSERT_TRUE(selftest.contains(QStringLiteral("chosen"))) << document.right(600).constData();
    const int app = selftest.value(QStringLiteral("chosen")).toInt();
    EXPECT_EQ(selftest.value(QStringLiteral("address")).toString(),
              QStringLiteral("#q=app&b=%1").arg(app));

    const QByteArray details = detailsOf(document);
    EXPECT_TRUE(details.contains("<h2>app 2.0.0.0</h2>")) << details.constData();
    // core is bundle 0 in discovery order only by chance; find its index from the page's link.
    const QRegularExpression coreLink(QStringLiteral(
        "<td>core 1.~.~.~</td><td class=\"kind\">Required</td><td><a href=\"#q=app&amp;b=(\\d+)\" "
        "data-index=\"\\1\">core 1.0.0.0</a></td>"));
    EXPECT_TRUE(coreLink.match(QString::fromUtf8(details)).hasMatch()) << details.constData();
    EXPECT_TRUE(details.contains("<td>extras ~.~.~.~</td><td class=\"kind\">Optional</td><td><a "));
    EXPECT_TRUE(details.contains("<dt>Start order</dt><dd>position 3 of 3, level 1</dd>"))
        << details.constData();
    EXPECT_TRUE(details.contains("<h3>Users (0)</h3>"));
    EXPECT_TRUE(details.contains("<svg class=\"hood\""));
    EXPECT_TRUE(details.contains("<text x=\"") && details.contains(">core 1.0.0.0</text>"));

    // An unresolved bundle: its user, and its missing dependency drawn.
    const QByteArray coreUi = documentOf(page, QStringLiteral("q=core-ui&selftest=1&click=0"));
    const QByteArray coreUiDetails = detailsOf(coreUi);
    EXPECT_TRUE(coreUiDetails.contains("<dt>Start order</dt><dd>not in the start order</dd>"));
    EXPECT_TRUE(coreUiDetails.contains("<h3>Users (1)</h3>")) << coreUiDetails.constData();
    EXPECT_TRUE(coreUiDetails.contains(">core-tool 1.0.0.0</a>"));
    EXPECT_TRUE(coreUiDetails.contains("<title>widgets 1.~.~.~: no bundle</title>"))
        << coreUiDetails.constData();

    // Resolution stops at the first dependency that finds no bundle: the one after it is not
    // said to have found none, and only the first is drawn.
    const QByteArray reporter
        = detailsOf(documentOf(page, QStringLiteral("q=reporter&selftest=1&click=0")));
    EXPECT_TRUE(
        reporter.contains("<td>mailer 1.~.~.~</td><td class=\"kind\">Required</td><td><span "
                          "class=\"bad\">no bundle</span>"))
        << reporter.constData();
    EXPECT_TRUE(reporter.contains("<td>core 1.~.~.~</td><td class=\"kind\">Required</td><td><span "
                                  "class=\"note\">not looked for (an earlier one found none)"))
        << reporter.constData();
    EXPECT_EQ(reporter.count("no bundle</title>"), 1);

    // The arrow keys move along the list shown, and stop at its end.
    for (int presses : { 0, 1, 5 }) {
        const QByteArray moved
            = documentOf(page, QStringLiteral("q=core-&selftest=1&click=0&down=%1").arg(presses));
        const QStringList shown = shownNames(moved);
        ASSERT_EQ(shown.size(), 2);
        EXPECT_TRUE(detailsOf(moved).contains("<h2>" + shown.at(qMin(presses, 1)).toUtf8()
                                              + " 1.0.0.0</h2>"))
            << presses;
    }
}

TEST(KvxReportInBrowser, ManifestMarkupShowsAsText)
{
    REQUIRE_BROWSER();
    const QString script
        = QStringLiteral("</script><script>document.body.setAttribute('data-owned','1')</script>");
    const QString image
        = QStringLiteral("<img src=x onerror=\"document.body.setAttribute('data-owned','2')\">");
    Installation installation;
    installation.add(QStringLiteral("one"),
                     manifest(script, QStringLiteral("1.0.0.0"), { { image, "1.~.~.~" } }));
    installation.add(QStringLiteral("<b>two</b>"), manifest(image, QStringLiteral("1.0.0.0")));
    const QString page = installation.report();
    ASSERT_FALSE(page.isEmpty());

    const QByteArray document = documentOf(page, QStringLiteral("selftest=1&click=0"));
    ASSERT_FALSE(document.isEmpty());
    // The hostile texts are in the document as text; none of them ran.
    const int body = document.indexOf("<body");
    EXPECT_FALSE(document.mid(body, document.indexOf('>', body) - body).contains("data-owned"));
    // The page's own script ran to its end, through the hostile data, and found no element the
    // data could have made (the serialized document shows attribute values as they are, so the
    // elements are counted in the page).
    const QJsonObject selftest = selftestOf(document);
    EXPECT_TRUE(selftest.contains(QStringLiteral("chosen"))) << document.right(600).constData();
    EXPECT_EQ(selftest.value(QStringLiteral("elements")).toObject(),
              (QJsonObject { { QStringLiteral("img"), 0 },
                             { QStringLiteral("script"), 2 },
                             { QStringLiteral("#details b, #list b"), 0 } }));
    EXPECT_TRUE(document.contains(">&lt;/script&gt;&lt;script&gt;document.body.setAttribute"));
    EXPECT_TRUE(document.contains(">&lt;img src=x onerror=\"document.body"));
    EXPECT_TRUE(document.contains("/&lt;b&gt;two&lt;/b&gt;/b.manifest</code>"));
}

// The page of a real start: each bundle shows the services it asked for, and what became of
// them; the page of a start that a bundle ended says where, and shows the states known then.
TEST(KvxReportInBrowser, RunPageShowsServicesAndWhereTheStartEnded)
{
    REQUIRE_BROWSER();
    const TestFolder folder;
    const QString bundles = folder.mkdir(QStringLiteral("bundles"));
    const QString bundleFile = QFileInfo(QStringLiteral(KVX_TOOL_TEST_BUNDLE)).fileName();
    // A and B ship the same activator, each in a library file of its own: one service name.
    folder.write(QStringLiteral("bundles/1-a.manifest"),
                 manifestJson("A", "1.0.0.0", "initialize", { bundleFile }));
    folder.write(QStringLiteral("bundles/2-b.manifest"),
                 manifestJson("B", "1.0.0.0", "initialize", { "copy.so" }));
    installLibraries(bundles);
    ASSERT_TRUE(QFile::copy(QStringLiteral(KVX_TOOL_TEST_BUNDLE), bundles + "/copy.so"));
    const QString page = folder.filePath(QStringLiteral("run.html"));
    ASSERT_EQ(runKvx({ QStringLiteral("report"), QStringLiteral("--run"), QStringLiteral("-o"),
                       page, bundles })
                  .exitCode,
              0);

    const QByteArray refused = documentOf(page, QStringLiteral("q=b&selftest=1&click=0"));
    const QByteArray refusedDetails = detailsOf(refused);
    EXPECT_TRUE(refusedDetails.contains("<h3>Services (1)</h3>")) << refusedDetails.constData();
    EXPECT_TRUE(refusedDetails.contains("<code>tool-test</code><span class=\"bad\"> refused: the "
                                        "name was taken</span> by <a "))
        << refusedDetails.constData();
    EXPECT_TRUE(refusedDetails.contains(">A 1.0.0.0</a></li>"));
    EXPECT_TRUE(refused.contains("warning: B 1.0.0.0 could not register the service "
                                 "\"tool-test\": A 1.0.0.0 holds that name"));
    const QByteArray holderDetails
        = detailsOf(documentOf(page, QStringLiteral("q=a&selftest=1&click=0")));
    EXPECT_TRUE(holderDetails.contains("<li><code>tool-test</code> registered</li>"))
        << holderDetails.constData();

    // C's activator exits the start's process in its start.
    folder.write(QStringLiteral("bundles/3-c.manifest"),
                 manifestJson("C", "1.0.0.0", "initialize", { "crash.so" }));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KVX_TEST_BUNDLE_CRASH_START), bundles + "/crash.so"));
    const QString ended = folder.filePath(QStringLiteral("ended.html"));
    ASSERT_EQ(runKvxOnCrashingBundles({ QStringLiteral("report"), QStringLiteral("--run"),
                                        QStringLiteral("-o"), ended, bundles })
                  .exitCode,
              3);
    const QByteArray document = documentOf(ended, QStringLiteral("q=c&selftest=1&click=0"));
    EXPECT_TRUE(document.contains("<th scope=\"row\">Start ended</th><td><span class=\"bad\">the "
                                  "start ended in C 1.0.0.0, in its activator's start"))
        << document.left(3000).constData();
    const QByteArray details = detailsOf(document);
    EXPECT_TRUE(details.contains("<dt>State</dt><dd><span class=\"state s-Initialized\">"))
        << details.constData();
    EXPECT_TRUE(details.contains("<dd>the start ended here, in its activator's start: "))
        << details.constData();
}

// An installation of count bundles in folders of a thousand: bundle i uses bundles i / 2 and
// i / 3; one in ten of the last thousand misses a dependency, which no other bundle uses.
void writeLargeInstallation(const TestFolder &folder, int count)
{
    for (int f = 0; f * 1000 < count; ++f) {
        QDir().mkpath(folder.filePath(QStringLiteral("bundles/f%1").arg(f)));
        QFile::copy(QStringLiteral(KVX_TOOL_TEST_LIBRARY),
                    folder.filePath(QStringLiteral("bundles/f%1/lib.so").arg(f)));
    }
    for (int i = 0; i < count; ++i) {
        QList<QStringList> dependencies;
        if (i > 1)
            dependencies << QStringList { QStringLiteral("b%1").arg(i / 2),
                                          QStringLiteral("1.~.~.~") };
        if (i > 2)
            dependencies << QStringList { QStringLiteral("b%1").arg(i / 3),
                                          QStringLiteral("~.~.~.~"), QStringLiteral("Optional") };
        if (i >= count - 1000 && i % 10 == 0)
            dependencies << QStringList { QStringLiteral("gone%1").arg(i),
                                          QStringLiteral("1.~.~.~") };
        folder.write(
            QStringLiteral("bundles/f%1/b%2.manifest").arg(i / 1000).arg(i),
            manifest(QStringLiteral("b%1").arg(i), QStringLiteral("1.0.0.0"), dependencies));
    }
}

// The figures are printed, not held to their targets (bench/README.md has them); the bounds only
// catch a page that stopped working at this size.
TEST(KvxReportInBrowser, HundredThousandBundles)
{
    REQUIRE_BROWSER();
    const int count = 100000;
    const TestFolder folder;
    writeLargeInstallation(folder, count);
    const QString bundles = folder.filePath(QStringLiteral("bundles"));
    const QString page = folder.filePath(QStringLiteral("large.html"));

    QElapsedTimer timer;
    timer.start();
    const ToolResult plan = runKvx({ QStringLiteral("plan"), QStringLiteral("--json"), bundles });
    const qint64 planMs = timer.restart();
    const ToolResult report
        = runKvx({ QStringLiteral("report"), QStringLiteral("-o"), page, bundles });
    const qint64 reportMs = timer.elapsed();
    ASSERT_EQ(report.exitCode, 1) << report.err.constData();
    ASSERT_EQ(plan.exitCode, 1);

    // Names holding "b9999": b9999 and b99990..b99999.
    const QByteArray document = documentOf(page, QStringLiteral("selftest=1&search=b9999&click=0"));
    const QJsonObject selftest = selftestOf(document);
    ASSERT_TRUE(selftest.contains(QStringLiteral("searchMs"))) << document.right(600).constData();
    const double firstScreen = selftest.value(QStringLiteral("firstScreen")).toDouble();
    const double search = selftest.value(QStringLiteral("searchMs")).toDouble();
    std::printf(
        "[ figures  ] %d bundles: kvx plan --json %lld ms, kvx report %lld ms (%lld bytes); "
        "in Chromium: first screen %.0f ms after the start of loading, search %.1f ms, "
        "click %.1f ms\n",
        count, planMs, reportMs, qint64(QFileInfo(page).size()), firstScreen, search,
        selftest.value(QStringLiteral("clickMs")).toDouble());
    EXPECT_EQ(selftest.value(QStringLiteral("searchShown")).toInt(), 11);
    // The rows the first screen drew and the search left over are gone from the screen.
    EXPECT_EQ(selftest.value(QStringLiteral("rowsDrawn")).toInt(), 11);
    EXPECT_GT(selftest.value(QStringLiteral("rows")).toInt(), 10);
    // Only the rows on screen exist in the document.
    EXPECT_LT(document.count("<div class=\"row"), 200);
    // Problems first: of the eleven, b99990 misses a dependency.
    EXPECT_TRUE(detailsOf(document).contains("<h2>b99990 1.0.0.0</h2>"));

    // Scrolled far down, the rows on screen are the ones scrolled to, each where it belongs; the
    // hundred bundles that miss a dependency come first, so the 76,643rd row is bundle 76,543.
    const QJsonObject scrolled
        = selftestOf(documentOf(page, QStringLiteral("selftest=1&scroll=76643")));
    EXPECT_EQ(scrolled.value(QStringLiteral("viewAt")).toArray(), (QJsonArray { 76543, 76548 }));
    EXPECT_EQ(scrolled.value(QStringLiteral("rowsAt")).toArray(), (QJsonArray { 76543, 76548 }));

    EXPECT_LT(firstScreen, 30000.0);
    EXPECT_LT(search, 10000.0);
}

// An installation a reader has to make sense of: reverse-DNS names alike at the start, long
// reasons, a Required cycle, a missing dependency and an invalid manifest that keep others from
// starting, and warnings.
class ReadableReport : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        installation = new Installation;
        const QString prefix = QStringLiteral("com.example.enterprise.platform.module.");
        for (int i = 0; i < 6; ++i)
            installation->add(QStringLiteral("m%1").arg(i),
                              manifest(prefix + QStringLiteral("component%1.core").arg(i),
                                       QStringLiteral("1.0.0.0"),
                                       { { QStringLiteral("org.example.payments.gateway.adapter"),
                                           QStringLiteral("2.~.~.~") } }));
        installation->add(
            QStringLiteral("n"),
            manifest(
                prefix + QStringLiteral("needs.component0"), QStringLiteral("1.0.0.0"),
                { { prefix + QStringLiteral("component0.core"), QStringLiteral("1.~.~.~") } }));
        installation->add(QStringLiteral("db"),
                          manifestJson(QStringLiteral("com.example.database"),
                                       QStringLiteral("1.0"), QStringLiteral("onlyLoad"),
                                       { QStringLiteral("lib.so") }));
        installation->add(
            QStringLiteral("uses-db"),
            manifest(QStringLiteral("com.example.reports"), QStringLiteral("1.0.0.0"),
                     { { QStringLiteral("com.example.database"), QStringLiteral("1.~.~.~") } }));
        installation->add(QStringLiteral("cycle-a"),
                          manifest(QStringLiteral("cycle.a"), QStringLiteral("1.0.0.0"),
                                   { { QStringLiteral("cycle.b"), QStringLiteral("1.~.~.~") } }));
        installation->add(QStringLiteral("cycle-b"),
                          manifest(QStringLiteral("cycle.b"), QStringLiteral("1.0.0.0"),
                                   { { QStringLiteral("cycle.a"), QStringLiteral("1.2.~.~") } }));
        installation->add(QStringLiteral("plain"),
                          manifest(QStringLiteral("plain"), QStringLiteral("1.0.0.0")));
        page = installation->report();
    }
    static void TearDownTestSuite() { delete installation; }

    static QJsonObject data() { return ReportPage::read(page).data(); }
    // The bundle's index in the page's data.
    static int indexOf(const QString &name)
    {
        const QJsonArray bundles = data().value(QStringLiteral("bundles")).toArray();
        for (int i = 0; i < bundles.size(); ++i) {
            if (bundles.at(i).toArray().at(2).toString() == name)
                return i;
        }
        return -1;
    }

    static Installation *installation;
    static QString page;
};
Installation *ReadableReport::installation = nullptr;
QString ReadableReport::page;

// What keeps the most bundles from starting is named first, as plain HTML, and its link shows
// just the bundles it keeps.
TEST_F(ReadableReport, RootCausesComeFirstAndFilterTheList)
{
    REQUIRE_BROWSER();
    ASSERT_FALSE(page.isEmpty());
    const QByteArray summary = ReportPage::read(page).staticPart();
    const int causes = summary.indexOf("<section id=\"causes\">");
    ASSERT_GE(causes, 0) << summary.constData();
    const QByteArray section = summary.mid(causes);
    // Six bundles miss the adapter, and one needs one of them; the cycle keeps every resolved
    // bundle from starting: its own two and plain.
    EXPECT_TRUE(section.contains("<li><a href=\"#cause=0\">missing "
                                 "org.example.payments.gateway.adapter 2.~.~.~</a> blocks <b>7</b> "
                                 "bundles"))
        << section.constData();
    EXPECT_TRUE(section.contains("<li><a href=\"#cause=1\">the Required cycle cycle.a 1.0.0.0 "
                                 "-&gt; cycle.b 1.0.0.0 -&gt; cycle.a 1.0.0.0</a> blocks <b>3</b> "
                                 "bundles"))
        << section.constData();
    EXPECT_TRUE(section.contains("<a href=\"#cause=2\">invalid manifest b.manifest "
                                 "(com.example.database)</a> blocks <b>1</b> bundle"))
        << section.constData();

    const QByteArray document = documentOf(page, QStringLiteral("cause=0"));
    EXPECT_TRUE(document.contains("aria-live=\"polite\">7 of 12 bundles</span>"));
    for (const QString &name : shownNames(document))
        EXPECT_TRUE(name.startsWith(QStringLiteral("com.example.enterprise"))) << qPrintable(name);
}

// Problems first by default, then any column ascending, descending, and back; the header's click
// does what the address says.
TEST_F(ReadableReport, ProblemsFirstThenAnyColumn)
{
    REQUIRE_BROWSER();
    ASSERT_FALSE(page.isEmpty());
    const QJsonArray bundles = data().value(QStringLiteral("bundles")).toArray();
    const auto viewOf = [&](const QString &fragment) {
        QStringList names;
        const QJsonObject selftest = selftestOf(documentOf(page, fragment));
        for (const QJsonValue &index : selftest.value(QStringLiteral("view")).toArray())
            names << bundles.at(index.toInt()).toArray().at(2).toString();
        return names;
    };
    QStringList names = viewOf(QStringLiteral("selftest=1"));
    ASSERT_EQ(names.size(), 12);
    names.sort(Qt::CaseInsensitive);
    const QStringList byName = viewOf(QStringLiteral("selftest=1&sort=name"));
    EXPECT_EQ(byName, names);
    QStringList reversed = names;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(viewOf(QStringLiteral("selftest=1&sort=-name")), reversed);

    // Clicks on the Name header: ascending, descending, problems first again.
    for (const auto &step : { qMakePair(QStringLiteral(""), QStringLiteral("name")),
                              qMakePair(QStringLiteral("sort=name&"), QStringLiteral("-name")),
                              qMakePair(QStringLiteral("sort=-name&"), QString()) }) {
        const QJsonObject selftest
            = selftestOf(documentOf(page, step.first + QStringLiteral("selftest=1&head=0")));
        EXPECT_EQ(selftest.value(QStringLiteral("sortedBy")).toString(), step.second);
    }
    // The state column orders by how far a bundle came: Invalid first.
    EXPECT_EQ(viewOf(QStringLiteral("selftest=1&sort=state")).first(),
              QStringLiteral("com.example.database"));
}

// The cycle stands out in the list and in the picture of a member's neighbourhood.
TEST_F(ReadableReport, CycleIsHighlighted)
{
    REQUIRE_BROWSER();
    ASSERT_FALSE(page.isEmpty());
    const int a = indexOf(QStringLiteral("cycle.a"));
    ASSERT_GE(a, 0);
    const QByteArray document = documentOf(page, QStringLiteral("q=cycle&b=%1").arg(a));
    EXPECT_EQ(document.count("<div class=\"row problem cycle"), 2) << document.constData();
    const QByteArray hood = detailsOf(document);
    EXPECT_EQ(hood.count("class=\"cycle\""), 1) << hood.constData(); // a -> b; b -> a is a user
    EXPECT_TRUE(hood.contains("stroke=\"#b00020\" stroke-width=\"2\"")) << hood.constData();
    EXPECT_TRUE(hood.contains("on a cycle of Required links"));
}

// At the widths of a laptop and of half a screen: reasons whole, names in their cells shortened
// in the middle with the whole name on hover, rows one below the other, the details beside the
// list or below it, nothing wider than the window. The screenshots are kept in the build tree
// for a person to look at.
TEST_F(ReadableReport, ReadableAt1400And800Pixels)
{
    REQUIRE_BROWSER();
    ASSERT_FALSE(page.isEmpty());
    const int chosen
        = indexOf(QStringLiteral("com.example.enterprise.platform.module.component0.core"));
    ASSERT_GE(chosen, 0);
    QDir().mkpath(QStringLiteral(KVX_SCREENSHOT_DIR));
    for (const QPair<int, QString> &width :
         { qMakePair(1400, QStringLiteral("beside")), qMakePair(800, QStringLiteral("below")) }) {
        SCOPED_TRACE(width.first);
        const QSize window(width.first, 1000);
        const QString fragment = QStringLiteral("b=%1").arg(chosen);
        const QJsonObject layout
            = selftestOf(
                  documentOf(page, fragment + QStringLiteral("&selftest=1&layout=1"), window))
                  .value(QStringLiteral("layout"))
                  .toObject();
        EXPECT_TRUE(layout.value(QStringLiteral("reasonsWhole")).toBool());
        EXPECT_TRUE(layout.value(QStringLiteral("namesFit")).toBool());
        EXPECT_TRUE(layout.value(QStringLiteral("titlesWhole")).toBool());
        EXPECT_TRUE(layout.value(QStringLiteral("rowsInOrder")).toBool());
        EXPECT_FALSE(layout.value(QStringLiteral("pageWiderThanWindow")).toBool());
        EXPECT_EQ(layout.value(QStringLiteral("details")).toString(), width.second);
        // As many as fill the list, and no more.
        EXPECT_GE(layout.value(QStringLiteral("rowsDrawn")).toInt(), 5);
        EXPECT_LE(layout.value(QStringLiteral("rowsDrawn")).toInt(), 12);
        // A long reason takes more than one line.
        EXPECT_GT(layout.value(QStringLiteral("tallest")).toInt(), 24);
        // The names alike at their start still differ where they are shown.
        QSet<QString> shortened;
        for (const QJsonValue &name : layout.value(QStringLiteral("shortened")).toArray()) {
            EXPECT_TRUE(name.toString().contains(QChar(0x2026))) << qPrintable(name.toString());
            EXPECT_TRUE(name.toString().startsWith(QStringLiteral("com.")));
            shortened.insert(name.toString());
        }
        EXPECT_EQ(shortened.size(), layout.value(QStringLiteral("shortened")).toArray().size());

        const QString shot = QStringLiteral(KVX_SCREENSHOT_DIR "/report-%1.png").arg(width.first);
        QFile::remove(shot);
        runBrowser(page, fragment, window,
                   { QStringLiteral("--hide-scrollbars"), QStringLiteral("--screenshot=") + shot });
        QFile png(shot);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly)) << qPrintable(shot);
        EXPECT_TRUE(png.read(8).startsWith("\x89PNG"));
        std::printf("[ screenshot ] %s\n", qPrintable(shot));
    }
}

} // namespace
