// kvx run and kvx report --run on bundles that throw, crash, abort or exit, and on bundles that
// contend for a service name: the tool survives them and says what happened.

#include "TestFiles.h"
#include "ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QString v1 = QStringLiteral("1.0.0.0");

// Three bundles in discovery order: A (publishes "tool-test"), B on the library given, C
// (onlyLoad), all independent, so that they start in that order.
class ThreeBundles
{
public:
    ThreeBundles(const char *middleLibrary,
                 const QString &middleType = QStringLiteral("initialize"))
    {
        folder.write(QStringLiteral("bundles/1-a.manifest"),
                     realManifest(QStringLiteral("A"), v1, QStringLiteral("initialize")));
        folder.write(QStringLiteral("bundles/2-b.manifest"),
                     manifestJson(QStringLiteral("B"), v1, middleType, { QStringLiteral("b.so") }));
        folder.write(QStringLiteral("bundles/3-c.manifest"),
                     realManifest(QStringLiteral("C"), v1, QStringLiteral("onlyLoad")));
        installLibraries(path());
        QFile::copy(QLatin1String(middleLibrary), path() + QStringLiteral("/b.so"));
    }
    QString path() const { return folder.filePath(QStringLiteral("bundles")); }

    TestFolder folder;
};

QJsonObject bundleAt(const QJsonObject &report, int index)
{
    return report.value(QStringLiteral("bundles")).toArray().at(index).toObject();
}

struct CrashCase
{
    const char *title;
    const char *library;
    const char *call; // as "end" names it
    const char *how; // a part of how the process ended
    const char *reason; // a part of B's reason
    // The states of A, B and C, and parts of A's and C's reasons ("" for none).
    const char *states[3];
    const char *aReason;
    const char *cReason;
    QStringList services; // registered until the end, as far as the start came
};

void PrintTo(const CrashCase &row, std::ostream *out)
{
    *out << row.title;
}

class KvxRunSurvives : public ::testing::TestWithParam<CrashCase>
{
};

#ifdef Q_OS_WIN
const char *const segv = "exception 0xC0000005 (access violation)";
const char *const aborted = "the process exited with code 3"; // abort() exits with 3 here
#else
const char *const segv = "signal 11 (SIGSEGV";
const char *const aborted = "signal 6 (SIGABRT";
#endif

const CrashCase crashCases[] = {
    { "SegfaultInGetbundle",
      KVX_TEST_BUNDLE_CRASH_GETBUNDLE,
      "getbundle",
      segv,
      "the start ended here, in its \"getbundle\": ",
      { "Initialized", "Loading", "Resolved" },
      "loaded and initialised, not started: the start ended before, in B 1.0.0.0",
      "not reached: the start ended before, in B 1.0.0.0",
      { QStringLiteral("tool-test") } },
    { "AbortInInitialize",
      KVX_TEST_BUNDLE_CRASH_INITIALIZE,
      "initialize",
      aborted,
      "the start ended here, in its activator's initialize: ",
      { "Initialized", "Loading", "Resolved" },
      "loaded and initialised, not started",
      "not reached",
      { QStringLiteral("crasher"), QStringLiteral("tool-test") } },
    // In the starting pass every library is loaded already: C, which only loads, is Active.
    { "ExitInStart",
      KVX_TEST_BUNDLE_CRASH_START,
      "start",
      "the process exited with code 3",
      "the start ended here, in its activator's start: ",
      { "Active", "Initialized", "Active" },
      "",
      "",
      { QStringLiteral("crasher"), QStringLiteral("tool-test") } },
#ifdef Q_OS_WIN
    // Thrown by a bundle built with Microsoft's compiler: no catch of this build's catches it, and
    // Qt does not count its code as a crash.
    { "ForeignExceptionInStart",
      KVX_TEST_BUNDLE_CRASH_FOREIGN,
      "start",
      "exception 0xE06D7363 (an uncaught C++ exception)",
      "the start ended here, in its activator's start: ",
      { "Active", "Initialized", "Active" },
      "",
      "",
      { QStringLiteral("crasher"), QStringLiteral("tool-test") } },
#endif
};

TEST_P(KvxRunSurvives, SaysWhichBundleAndCallEndedTheStart)
{
    const CrashCase &c = GetParam();
    const ThreeBundles installation(c.library);
    const ToolResult run = runKvxOnCrashingBundles(
        { QStringLiteral("run"), QStringLiteral("--json"), installation.path() });

    EXPECT_EQ(run.exitCode, 3) << run.err.constData();
    const QJsonObject report = jsonOf(run);
    ASSERT_FALSE(report.isEmpty()) << run.out.constData() << run.err.constData();
    const QJsonObject end = report.value(QStringLiteral("end")).toObject();
    EXPECT_EQ(end.value(QStringLiteral("bundle")).toInt(-1), 1);
    EXPECT_EQ(end.value(QStringLiteral("call")).toString(), QLatin1String(c.call));
    EXPECT_TRUE(end.value(QStringLiteral("how")).toString().contains(QLatin1String(c.how)))
        << qPrintable(end.value(QStringLiteral("how")).toString());
    // kvx's own words only: no crash dialog or debugger of the system's came between.
    EXPECT_TRUE(run.err.startsWith("kvx run: the start ended in B 1.0.0.0, in "))
        << run.err.constData();
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bundleAt(report, i).value(QStringLiteral("state")).toString(),
                  QLatin1String(c.states[i]))
            << i;
    // What the start told on its way survives it: who registered what.
    EXPECT_EQ(report.value(QStringLiteral("services")).toVariant().toStringList(), c.services);
    EXPECT_EQ(report.value(QStringLiteral("registrations"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("bundle"))
                  .toInt(-1),
              0);
    const QString reason = bundleAt(report, 1).value(QStringLiteral("reason")).toString();
    EXPECT_TRUE(reason.startsWith(QLatin1String(c.reason))) << qPrintable(reason);
    EXPECT_TRUE(bundleAt(report, 0)
                    .value(QStringLiteral("reason"))
                    .toString()
                    .startsWith(QLatin1String(c.aReason)));
    EXPECT_TRUE(bundleAt(report, 2)
                    .value(QStringLiteral("reason"))
                    .toString()
                    .startsWith(QLatin1String(c.cReason)));

    // The table says it too, and the page of report --run is still written.
    const ToolResult table
        = runKvxOnCrashingBundles({ QStringLiteral("run"), installation.path() });
    EXPECT_EQ(table.exitCode, 3);
    EXPECT_TRUE(table.out.contains("the start ended in B 1.0.0.0")) << table.out.constData();
    const QString page = installation.folder.filePath(QStringLiteral("page.html"));
    const ToolResult report2
        = runKvxOnCrashingBundles({ QStringLiteral("report"), QStringLiteral("--run"),
                                    QStringLiteral("-o"), page, installation.path() });
    EXPECT_EQ(report2.exitCode, 3) << report2.err.constData();
    QFile written(page);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray html = written.readAll();
    EXPECT_TRUE(html.endsWith("</html>\n"));
    EXPECT_TRUE(html.contains("the start ended in B 1.0.0.0")) << html.left(4000).constData();
}

INSTANTIATE_TEST_SUITE_P(Crashes, KvxRunSurvives, ::testing::ValuesIn(crashCases),
                         [](const ::testing::TestParamInfo<CrashCase> &info) {
                             return std::string(info.param.title);
                         });

// What a bundle's code throws costs that bundle only; the reason names the call and its what().
TEST(KvxRunThrows, ReasonsNameTheCallThatThrew)
{
    const struct
    {
        const char *library;
        const char *state;
        const char *reason;
    } cases[] = {
        { KVX_TEST_BUNDLE_THROW_GETBUNDLE, "LoadFailed",
          "its \"getbundle\" threw a std::exception: no activator today" },
        { KVX_TEST_BUNDLE_THROW_INITIALIZE, "LoadFailed",
          "its activator's initialize threw a std::exception: initialize gave up" },
        { KVX_TEST_BUNDLE_THROW_START, "Initialized",
          "its activator's start threw an exception that is no std::exception" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.library);
        const ThreeBundles installation(c.library);
        const ToolResult run
            = runKvx({ QStringLiteral("run"), QStringLiteral("--json"), installation.path() });
        EXPECT_EQ(run.exitCode, 1) << run.err.constData();
        const QJsonObject report = jsonOf(run);
        ASSERT_FALSE(report.isEmpty()) << run.out.constData() << run.err.constData();
        EXPECT_FALSE(report.contains(QStringLiteral("end")));
        EXPECT_EQ(bundleAt(report, 0).value(QStringLiteral("state")).toString(),
                  QStringLiteral("Active"));
        EXPECT_EQ(bundleAt(report, 1).value(QStringLiteral("state")).toString(),
                  QLatin1String(c.state));
        EXPECT_TRUE(bundleAt(report, 1)
                        .value(QStringLiteral("reason"))
                        .toString()
                        .startsWith(QLatin1String(c.reason)))
            << qPrintable(bundleAt(report, 1).value(QStringLiteral("reason")).toString());
        EXPECT_EQ(bundleAt(report, 2).value(QStringLiteral("state")).toString(),
                  QStringLiteral("Active"));
    }
}

// Two bundles ask for one service name: the registry's answer stands, and kvx says who has the
// name and who was refused.
TEST(KvxRunServices, ListsOwnersAndWarnsOfRefusedRegistrations)
{
    const ThreeBundles installation(KVX_TOOL_TEST_BUNDLE);
    const ToolResult run
        = runKvx({ QStringLiteral("run"), QStringLiteral("--json"), installation.path() });
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    const QByteArray warning = "kvx run: warning: B 1.0.0.0 could not register the service "
                               "\"tool-test\": A 1.0.0.0 holds that name\n";
    EXPECT_EQ(run.err, warning);
    const QJsonObject report = jsonOf(run);
    ASSERT_FALSE(report.isEmpty()) << run.out.constData() << run.err.constData();
    const QJsonArray registrations = report.value(QStringLiteral("registrations")).toArray();
    ASSERT_EQ(registrations.size(), 2) << run.out.constData();
    EXPECT_EQ(registrations.at(0).toObject(),
              QJsonObject({ { QStringLiteral("bundle"), 0 },
                            { QStringLiteral("outcome"), QStringLiteral("registered") },
                            { QStringLiteral("service"), QStringLiteral("tool-test") } }));
    EXPECT_EQ(registrations.at(1).toObject(),
              QJsonObject({ { QStringLiteral("bundle"), 1 },
                            { QStringLiteral("heldBy"), 0 },
                            { QStringLiteral("outcome"), QStringLiteral("refused") },
                            { QStringLiteral("service"), QStringLiteral("tool-test") } }));
    EXPECT_TRUE(report.value(QStringLiteral("warnings"))
                    .toArray()
                    .contains(QString::fromUtf8(warning.mid(18).chopped(1))));

    const ToolResult table = runKvx({ QStringLiteral("run"), installation.path() });
    EXPECT_TRUE(table.out.contains("services: tool-test (A 1.0.0.0)\n")) << table.out.constData();
}

} // namespace
