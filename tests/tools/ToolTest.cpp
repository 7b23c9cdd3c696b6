// The kvx tool as a user runs it: a separate process, on installations in temporary folders.

#include "TestFiles.h"
#include "ToolRunner.h"

#include "ManifestCipher.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the kvx executable and checks what a caller sees of it: exit code, standard output,
// standard error and the files it leaves. A test fills an Installation with manifest bytes, passes
// its folder to runKvx, and reads the result as text or, through jsonOf and bundleNamed, as a JSON
// report. Larger groups are tables of cases whose expected messages are compared word by word, so
// a changed message in the tool needs a change here. Several tests share mixedInstallation and
// name its bundles by index. Where plan and run use one record file, plan goes first, because a
// run writes that file.
struct ManifestFile
{
    // A plain file name, not a path: Installation puts "bundles/" in front of it. Bundles are
    // reported in discovery order, so a name such as "1-core.manifest" also settles which index
    // the bundle gets in a report.
    QString file;
    // The exact bytes to write. They need not be a valid manifest, or even JSON, which is how a
    // test installs a broken bundle.
    QByteArray content;
};

// An installation: every manifest in one folder, next to the test libraries.
class Installation
{
public:
    // Lays out the folder tree on disk before any kvx process starts. The object can be const in
    // the tests and still gain files later, because const covers the C++ object and not the folder
    // on disk.
    explicit Installation(const QList<ManifestFile> &manifests)
    {
        // Names are not checked for duplicates: two entries of one file name would write to the
        // same path, so each manifest in a test needs a name of its own.
        for (const ManifestFile &manifest : manifests)
            folder.write(QStringLiteral("bundles/") + manifest.file, manifest.content);
        // Asked for after the writes so that "bundles" is there even when the list of manifests is
        // empty.
        folder.mkdir(QStringLiteral("bundles"));
        // The libraries go into the folder that holds the manifests, since a "LoadDLL" entry is
        // looked up relative to its manifest. Without them, bundles meant to start would fail to
        // load.
        installLibraries(path());
    }
    // The folder to pass to kvx as its operand. Messages and reports name manifests by paths that
    // begin with it, which is why tests build expected texts from it.
    QString path() const { return folder.filePath(QStringLiteral("bundles")); }
    // Only the path: the file is absent until writeRecord is called or a run creates it. It lies
    // beside "bundles" and not inside, so the record is not among the files of the folder that kvx
    // is given.
    QString record() const { return folder.filePath(QStringLiteral("record.json")); }
    // Can be called again at any time to put the record back to a known state, which a test needs
    // between two runs, since a run writes to the file.
    void writeRecord(const QByteArray &bytes) const
    {
        folder.write(QStringLiteral("record.json"), bytes);
    }

    // Public so that tests can put further files next to "bundles", for example a library outside
    // the bundle's folder, or ask for the path of a record file that does not exist.
    TestFolder folder;
};

QByteArray recordOf(const QList<QStringList> &entries)
{
    QJsonArray array;
    for (const QStringList &entry : entries)
        array.append(QJsonObject { { QStringLiteral("BundleName"), entry.value(0) },
                                   { QStringLiteral("BundleVersion"), entry.value(1) } });
    return QJsonDocument(array).toJson();
}

QJsonObject bundleNamed(const QJsonObject &report, const QString &name,
                        const QString &version = QString())
{
    for (const QJsonValue &value : report.value(QStringLiteral("bundles")).toArray()) {
        const QJsonObject bundle = value.toObject();
        if (bundle.value(QStringLiteral("name")).toString() == name
            && (version.isEmpty() || bundle.value(QStringLiteral("version")).toString() == version))
            return bundle;
    }
    // An empty object means not found. Values read from it come back as empty strings, so a caller
    // that needs the bundle to exist asserts that the object is not empty before looking at its
    // fields.
    return QJsonObject();
}

// ---------------------------------------------------------------------------------------------
// Command line

TEST(KvxCommandLine, UsageErrorsExitWithTwoAndOneLineOnStandardError)
{
    // Each entry breaks the command line in its own way: no command, an unknown one, a missing
    // operand, an unknown option, an option without its value, an option that belongs to another
    // command, or one operand too many. For example "graph --json folder" fails because graph has
    // no JSON form, though plan takes the same words.
    const QList<QStringList> cases = {
        {},
        { QStringLiteral("bogus") },
        { QStringLiteral("plan") },
        { QStringLiteral("plan"), QStringLiteral("--bogus"), QStringLiteral("folder") },
        { QStringLiteral("run"), QStringLiteral("--record") },
        { QStringLiteral("graph"), QStringLiteral("--json"), QStringLiteral("folder") },
        { QStringLiteral("check") },
        { QStringLiteral("encrypt"), QStringLiteral("a"), QStringLiteral("b") },
        { QStringLiteral("encrypt"), QStringLiteral("--key"), QStringLiteral("KVXManifestKey16") },
        { QStringLiteral("decrypt"), QStringLiteral("--record"), QStringLiteral("x") },
    };
    // All of these must be turned down on the words alone. The operand "folder" is a relative name
    // that no test creates, so a tool that first looked at the disk would answer with a different
    // error.
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(qPrintable(arguments.join(QLatin1Char(' '))));
        const ToolResult result = runKvx(arguments);
        // 2 is kept for a wrong call. The other tests expect 1 when the call was right but a
        // manifest is invalid, a bundle does not start or a text does not decrypt, so a script can
        // tell the two apart.
        EXPECT_EQ(result.exitCode, 2);
        // A script that pipes or parses standard output must not receive an error message in place
        // of a report.
        EXPECT_TRUE(result.out.isEmpty());
        // Counts line ends, so the message must be one line and must end with a line break.
        EXPECT_EQ(result.err.count('\n'), 1) << result.err.constData();
        // Only the first word is checked, because the prefix is "kvx:" before a command is known
        // and, for example, "kvx plan:" after it.
        EXPECT_TRUE(result.err.startsWith("kvx")) << result.err.constData();
    }
    // The key must never be echoed back, even in an error.
    EXPECT_FALSE(runKvx({ QStringLiteral("encrypt"), QStringLiteral("--key"),
                          QStringLiteral("Secret0123456789") })
                     .err.contains("Secret0123456789"));
}

TEST(KvxCommandLine, EveryCommandHasHelp)
{
    // Help is asked for without the operand that plan, run, check and graph otherwise need, so
    // --help has to win over the missing folder.
    for (const QString &command :
         { QStringLiteral("plan"), QStringLiteral("run"), QStringLiteral("check"),
           QStringLiteral("graph"), QStringLiteral("encrypt"), QStringLiteral("decrypt") }) {
        SCOPED_TRACE(qPrintable(command));
        const ToolResult result = runKvx({ command, QStringLiteral("--help") });
        EXPECT_EQ(result.exitCode, 0);
        // Naming the command in the expected text catches a tool that answers with the general
        // overview or with the help of another command. The overview begins "usage: kvx COMMAND"
        // and would not match.
        EXPECT_TRUE(result.out.startsWith("usage: kvx " + command.toUtf8()))
            << result.out.constData();
    }
    // The overview lists every way of calling kvx, --version and help included.
    const ToolResult overview = runKvx({ QStringLiteral("--help") });
    EXPECT_EQ(overview.exitCode, 0);
    // Each text begins with a line break and two blanks, so it matches only at the start of an
    // indented usage line and not in the middle of a sentence. The last two also end in a line
    // break and so fix the whole line, while the first two leave the arguments open.
    for (const char *usage :
         { "\n  kvx plan ", "\n  kvx report ", "\n  kvx help [COMMAND]\n", "\n  kvx --version\n" })
        EXPECT_TRUE(overview.out.contains(usage)) << usage << "\n" << overview.out.constData();
}

// The words that decide a call: the first of --help, --version or a fault wins, and a message
// names the word as the user typed it, whatever the parser makes of it.
TEST(KvxCommandLine, ActsOnTheFirstDecidingWord)
{
    // One call with all that it must produce. Error messages are short and compared in full, while
    // help texts are long and compared only by their beginning, enough to tell the overview, the
    // help of plan and the version apart.
    struct Case
    {
        // The words after "kvx" as separate arguments. No shell is involved, so an empty string in
        // the list reaches the tool as a real, empty argument.
        QStringList arguments;
        // 0 when help or the version is what decides the call, 2 when a fault comes first.
        int exitCode;
        QByteArray out; // the start of standard output
        QByteArray err; // all of standard error
    };
    // Put together from string literals by the preprocessor. QT_VERSION_STR is the Qt that this
    // test was compiled with, so tool and test have to be built with the same one for the texts to
    // agree.
    const QByteArray version = "kvx " KVX_PROJECT_VERSION " (Qt " QT_VERSION_STR ")\n";
    const QByteArray overview = "usage: kvx COMMAND";
    const QByteArray planHelp = "usage: kvx plan ";
    // Wraps a message in the fixed frame of an error of plan: "--record needs a file" becomes "kvx
    // plan: --record needs a file (see kvx plan --help)" and a line break. Errors of other
    // commands are spelled out in the table, since both the prefix and the hint name the command.
    const auto planError = [](const char *message) {
        return QByteArray("kvx plan: ") + message + " (see kvx plan --help)\n";
    };
    // A folder of this name need not exist. Each case that uses it ends in help, the version or a
    // usage error, and all of these are decided before the folder would be opened.
    const QString f = QStringLiteral("folder");
    // Pairs of entries show the rule from both sides. "--help --bogus" gives help and exit code 0,
    // while "--bogus --help" is an error about --bogus. An empty value counts as a fault at its
    // own place: "--record" with an empty value followed by "--bogus" complains of the missing
    // file, and with the two swapped the message is about --bogus. An unknown option is named
    // without its "=value", so "--json=1" is reported as --json, while an unknown command is
    // quoted whole, as "--version=1" is.
    const QList<Case> cases = {
        { { QStringLiteral("--version") }, 0, version, {} },
        { { QStringLiteral("--version"), QStringLiteral("--bogus") }, 0, version, {} },
        { { QStringLiteral("plan"), f, QStringLiteral("--version"), QStringLiteral("--bogus") },
          0,
          version,
          {} },
        { { QStringLiteral("plan"), QStringLiteral("--bogus"), QStringLiteral("--version") },
          2,
          {},
          planError("unknown option --bogus") },
        // No short form: -v has never meant anything to kvx.
        { { QStringLiteral("-v") }, 2, {}, "kvx: unknown command \"-v\" (see kvx --help)\n" },
        { { QStringLiteral("--version=1") },
          2,
          {},
          "kvx: unknown command \"--version=1\" (see kvx --help)\n" },
        { { QStringLiteral("-h") }, 0, overview, {} },
        { { QStringLiteral("--help"), QStringLiteral("--bogus") }, 0, overview, {} },
        { { QStringLiteral("--bogus"), QStringLiteral("--help") },
          2,
          {},
          "kvx: unknown command \"--bogus\" (see kvx --help)\n" },
        { { QStringLiteral("plan"), QStringLiteral("-h"), QStringLiteral("--bogus") },
          0,
          planHelp,
          {} },
        { { QStringLiteral("plan"), f, QStringLiteral("--bogus"), QStringLiteral("--help") },
          2,
          {},
          planError("unknown option --bogus") },
        // The parser reads these as -h twice, and as -h and -x.
        { { QStringLiteral("plan"), QStringLiteral("-hh"), f },
          2,
          {},
          planError("unknown option -hh") },
        { { QStringLiteral("plan"), QStringLiteral("-hx"), f },
          2,
          {},
          planError("unknown option -hx") },
        { { QStringLiteral("plan"), QStringLiteral("-json"), f },
          2,
          {},
          planError("unknown option -json") },
        { { QStringLiteral("plan"), QStringLiteral("--help=1"), f },
          2,
          {},
          planError("unknown option --help") },
        { { QStringLiteral("plan"), QStringLiteral("--json=1"), f },
          2,
          {},
          planError("unknown option --json") },
        { { QStringLiteral("plan"), QStringLiteral("--bogus=1"), QStringLiteral("--other"), f },
          2,
          {},
          planError("unknown option --bogus") },
        { { QStringLiteral("plan"), f, QStringLiteral("--other"), QStringLiteral("--bogus") },
          2,
          {},
          planError("unknown option --other") },
        { { QStringLiteral("plan"), f, QStringLiteral("--record") },
          2,
          {},
          planError("--record needs a file") },
        { { QStringLiteral("plan"), QStringLiteral("--record="), f },
          2,
          {},
          planError("--record needs a file") },
        { { QStringLiteral("plan"), QStringLiteral("--record"), QString(), f },
          2,
          {},
          planError("--record needs a file") },
        { { QStringLiteral("plan"), QStringLiteral("--record"), QString(),
            QStringLiteral("--bogus") },
          2,
          {},
          planError("--record needs a file") },
        { { QStringLiteral("plan"), QStringLiteral("--bogus"), QStringLiteral("--record"),
            QString() },
          2,
          {},
          planError("unknown option --bogus") },
        // A value option before the deciding word is whole with its value.
        { { QStringLiteral("plan"), QStringLiteral("--record"), QStringLiteral("r.json"), f,
            QStringLiteral("--bogus") },
          2,
          {},
          planError("unknown option --bogus") },
        { { QStringLiteral("plan"), QStringLiteral("--record"), QStringLiteral("r.json"),
            QStringLiteral("--help"), QStringLiteral("--bogus") },
          0,
          planHelp,
          {} },
        { { QStringLiteral("plan"), QStringLiteral("--key-file"), QStringLiteral("k"), f },
          2,
          {},
          planError("unknown option --key-file") },
        { { QStringLiteral("encrypt"), QStringLiteral("--bogus"), QStringLiteral("--key=x") },
          2,
          {},
          "kvx encrypt: unknown option --bogus (see kvx encrypt --help)\n" },
        { { QStringLiteral("decrypt"), QStringLiteral("--key=Secret0123456789") },
          2,
          {},
          "kvx decrypt: a key is never taken from the command line; put it in a file and use "
          "--key-file FILE (see kvx decrypt --help)\n" },
        { { QStringLiteral("decrypt"), QStringLiteral("--key-file=") },
          2,
          {},
          "kvx decrypt: --key-file needs a file (see kvx decrypt --help)\n" },
        { { QStringLiteral("check"), QStringLiteral("--record=r.json"), f },
          2,
          {},
          "kvx check: unknown option --record (see kvx check --help)\n" },
        // A near miss is named with what was meant.
        { { QStringLiteral("plna"), f },
          2,
          {},
          "kvx: unknown command \"plna\"; did you mean \"plan\"? (see kvx --help)\n" },
        { { QStringLiteral("help"), QStringLiteral("rn") },
          2,
          {},
          "kvx: unknown command \"rn\"; did you mean \"run\"? (see kvx --help)\n" },
        { { QStringLiteral("plan"), QStringLiteral("--jsno"), f },
          2,
          {},
          planError("unknown option --jsno; did you mean --json?") },
        { { QStringLiteral("check"), QStringLiteral("--strikt"), f },
          2,
          {},
          "kvx check: unknown option --strikt; did you mean --strict? (see kvx check --help)\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(QLatin1Char(' '))));
        const ToolResult result = runKvx(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Only the first 200 bytes are shown on a failure, since a help text is long and its
        // beginning is what was compared.
        EXPECT_TRUE(result.out.startsWith(c.out)) << result.out.left(200).constData();
        // Needed next to the check above, because every text starts with the empty one: without
        // it, an error case that also printed something on standard output would pass.
        EXPECT_EQ(result.out.isEmpty(), c.out.isEmpty());
        // Exact in both directions: a failing call must print its message and no more, and a call
        // that ends in help or the version must leave standard error empty.
        EXPECT_EQ(result.err, c.err);
    }
}

// Every way of giving the record file reaches the selector: with the record keeping A 2.0.0.0,
// A 1.0.0.0 is left out for the record's sake, not merely as the older version.
TEST(KvxCommandLine, TakesTheRecordFileInEveryForm)
{
    // Two versions of one name with different major numbers, so there is something for version
    // selection to leave out. Both manifests use the test library and would start if they were
    // chosen.
    const Installation installation({ { QStringLiteral("a1.manifest"),
                                        realManifest(QStringLiteral("A"), QStringLiteral("1.0.0.0"),
                                                     QStringLiteral("onlyLoad")) },
                                      { QStringLiteral("a2.manifest"),
                                        realManifest(QStringLiteral("A"), QStringLiteral("2.0.0.0"),
                                                     QStringLiteral("onlyLoad")) } });
    installation.writeRecord(recordOf({ { QStringLiteral("A"), QStringLiteral("2.0.0.0") } }));
    const QString folder = installation.path();
    const QString record = installation.record();
    // Names a file that is not there. It serves the form that gives --record twice: the expected
    // reason can only come from the real record, so the last --record has to win.
    const QString elsewhere = installation.folder.filePath(QStringLiteral("none.json"));
    // The same request in four spellings: the value as a word of its own, the value after "=", the
    // options after the folder, and the option given twice. The forms differ only in order and
    // notation, so one set of expectations serves them all.
    const QList<QStringList> forms = {
        { QStringLiteral("--json"), QStringLiteral("--record"), record, folder },
        { QStringLiteral("--json"), QStringLiteral("--record=") + record, folder },
        { folder, QStringLiteral("--record"), record, QStringLiteral("--json") },
        { QStringLiteral("--record"), elsewhere, QStringLiteral("--json"), folder,
          QStringLiteral("--record"), record },
    };
    for (const char *command : { "plan", "run" }) {
        for (const QStringList &form : forms) {
            SCOPED_TRACE(qPrintable(QLatin1String(command) + QLatin1Char(' ')
                                    + form.join(QLatin1Char(' '))));
            // Written afresh before each call, because run writes to the record file. Otherwise a
            // later form would be tested against whatever the run before it had left there.
            installation.writeRecord(
                recordOf({ { QStringLiteral("A"), QStringLiteral("2.0.0.0") } }));
            const ToolResult result = runKvx(QStringList { QLatin1String(command) } + form);
            EXPECT_EQ(result.exitCode, 0) << result.err.constData();
            const QString reason
                = bundleNamed(jsonOf(result), QStringLiteral("A"), QStringLiteral("1.0.0.0"))
                      .value(QStringLiteral("reason"))
                      .toString();
            EXPECT_TRUE(reason.contains(QStringLiteral("the record file keeps A only")))
                << qPrintable(reason);
        }
    }
}

// A word that follows a value option is its value, and "--" ends the options, whatever the
// words look like.
TEST(KvxCommandLine, OptionLikeWordsAsValuesAndOperands)
{
    const Installation installation({ { QStringLiteral("a.manifest"),
                                        realManifest(QStringLiteral("A"), QStringLiteral("1.0.0.0"),
                                                     QStringLiteral("onlyLoad")) } });
    // No such file is written, so the case also shows that a missing record file is not an error
    // for plan: the exit code is still 0 and the bundle is still Resolved.
    const QString missingRecord = installation.folder.filePath(QStringLiteral("--help"));
    const ToolResult valued
        = runKvx({ QStringLiteral("plan"), QStringLiteral("--json"), QStringLiteral("--record"),
                   missingRecord, installation.path() });
    EXPECT_EQ(valued.exitCode, 0) << valued.err.constData();
    EXPECT_EQ(bundleNamed(jsonOf(valued), QStringLiteral("A")).value(QStringLiteral("state")),
              QStringLiteral("Resolved"));

    // After "--" the word "-h" is an operand, here a path that names no manifest. Without the
    // separator the same word would ask for help and end with exit code 0.
    const ToolResult operand
        = runKvx({ QStringLiteral("check"), QStringLiteral("--"), QStringLiteral("-h") });
    // 1 and not 2, with the finding on standard output and nothing on standard error: the call
    // itself was right, and a path that cannot be read as a manifest is a result of the check like
    // any other.
    EXPECT_EQ(operand.exitCode, 1);
    EXPECT_TRUE(operand.out.contains("-h: invalid")) << operand.out.constData();
    EXPECT_TRUE(operand.err.isEmpty()) << operand.err.constData();
}

// ---------------------------------------------------------------------------------------------
// check

TEST(KvxCheck, NamesEveryReasonOfEachBadManifest)
{
    // A manifest with one or more faults and the reasons that check must give for it. All the
    // cases are installed together and checked by one process, and each is then found again in the
    // output by its file name.
    struct Case
    {
        // Has to be unique among the cases, and must not be the end of another case's file name,
        // since the output is searched for this name followed by ": invalid".
        const char *file;
        QByteArray content;
        // Parts of the expected reasons, looked for anywhere in the manifest's block. The order of
        // the reasons is therefore free, and further ones do not fail the test.
        QStringList reasons;
    };
    // The content with a NUL byte is given with its length, since a QByteArray made from a plain
    // literal would stop at the leading NUL and be empty. In the wrapped text the line break at
    // the very end does not count as one more line: 64, 64 and the last characters make 3. The
    // overlong version is "1.0.0." with 250 zeros, 6 + 250 = 256 characters, one more than the 255
    // allowed, and the library entry has 4097 where 4096 are allowed.
    const QList<Case> cases = {
        { "empty.manifest", "", { QStringLiteral("the file is empty") } },
        { "nulbyte.manifest",
          QByteArray("\0{\"Bundle Name\": \"A\"}", 20),
          { QStringLiteral("holds a NUL byte at offset 0: a manifest is text") } },
        // As openssl enc writes Base64 without -A: a line break after every 64 characters.
        { "wrapped.manifest",
          QByteArray(64, 'A') + '\n' + QByteArray(64, 'B') + '\n' + QByteArray(20, 'C') + "==\n",
          { QStringLiteral("Base64 must be one line: the text is broken into 3 lines") } },
        { "array.manifest", "[1, 2]", { QStringLiteral("the top level is an array") } },
        { "broken.manifest", "{\"Bundle Name\": ", { QStringLiteral("not valid JSON") } },
        { "nolibrary.manifest",
          manifestJson(QStringLiteral("A"), QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad"),
                       {}),
          { QStringLiteral("\"LoadDLL\" is missing") } },
        { "librarystring.manifest",
          "{\"Bundle Name\": \"A\", \"Bundle Version\": \"1.0.0.0\", \"BundleType\": \"onlyLoad\", "
          "\"LoadDLL\": \"a.so\"}",
          { QStringLiteral("\"LoadDLL\" is a string, not an array") } },
        { "blanktype.manifest",
          manifestJson(QStringLiteral("A"), QStringLiteral("1.0.0.0"),
                       QStringLiteral("initialize "), { QStringLiteral("a.so") }),
          { QStringLiteral("\"BundleType\" \"initialize \" is neither") } },
        { "numberversion.manifest",
          "{\"Bundle Name\": \"A\", \"Bundle Version\": 1, \"BundleType\": \"onlyLoad\", "
          "\"LoadDLL\": [\"a.so\"]}",
          { QStringLiteral("\"Bundle Version\" is a number, not a string") } },
        { "threefields.manifest",
          manifestJson(QStringLiteral("A"), QStringLiteral("1.0.0"), QStringLiteral("onlyLoad"),
                       { QStringLiteral("a.so") }),
          { QStringLiteral("has 3 fields") } },
        { "letterfield.manifest",
          manifestJson(QStringLiteral("A"), QStringLiteral("1.0.0.a"), QStringLiteral("onlyLoad"),
                       { QStringLiteral("a.so") }),
          { QStringLiteral("field \"a\" is neither digits") } },
        // Every failing rule is named, not only the first.
        { "everything.manifest",
          "{\"bundle name\": \"A\"}",
          { QStringLiteral("\"LoadDLL\" is missing"), QStringLiteral("\"BundleType\" is missing"),
            QStringLiteral("\"Bundle Name\" is missing"),
            QStringLiteral("\"Bundle Version\" is missing") } },
        // One past each limit on the length of a text.
        { "long.manifest",
          manifestJson(QString(256, QLatin1Char('n')), QStringLiteral("1.0.0.") + QString(250, '0'),
                       QStringLiteral("onlyLoad"), { QString(4097, QLatin1Char('l')) },
                       { { QString(256, QLatin1Char('d')), QString(256, QLatin1Char('~')) } }),
          { QStringLiteral("\"Bundle Name\" is 256 characters long, more than the 255 a manifest "
                           "may hold"),
            QStringLiteral("\"Bundle Version\" is 256 characters long"),
            QStringLiteral("\"LoadDLL\" entry 1 is 4097 characters long, more than the 4096"),
            QStringLiteral("dependency 1: \"Bundle Name\" is 256 characters long"),
            QStringLiteral("dependency 1: the pattern is 256 characters long") } },
    };
    TestFolder folder;
    for (const Case &c : cases)
        folder.write(QStringLiteral("bad/") + QLatin1String(c.file), c.content);

    // The folder is given, not the files, so check has to find each manifest by itself. The total
    // at the end of the output relies on that.
    const ToolResult result
        = runKvx({ QStringLiteral("check"), folder.filePath(QStringLiteral("bad")) });
    EXPECT_EQ(result.exitCode, 1);
    const QString out = QString::fromUtf8(result.out);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Searches for the name with ": invalid" behind it. Whatever path stands in front of the
        // name does not matter, and a manifest reported as valid is not found.
        const int start = out.indexOf(QLatin1String(c.file) + QStringLiteral(": invalid"));
        // Stops the test at once, because the block below is cut out from this position. With -1
        // the lines read would belong to some other manifest and the failure message would
        // mislead.
        ASSERT_GE(start, 0) << qPrintable(out);
        // The reasons are the indented lines under the manifest's own line.
        QString block;
        // mid(1) drops the manifest's own line, and the loop ends at the first line without the
        // indent of four blanks. The block thus holds the reasons of this manifest alone, and a
        // reason printed for its neighbour cannot satisfy the check.
        for (const QString &line : out.mid(start).split(QLatin1Char('\n')).mid(1)) {
            if (!line.startsWith(QLatin1String("    ")))
                break;
            block += line + QLatin1Char('\n');
        }
        for (const QString &reason : c.reasons)
            EXPECT_TRUE(block.contains(reason)) << qPrintable(reason) << "\n" << qPrintable(block);
    }
    // arg replaces both %1 with the same number, so for the 13 cases the text must be "13
    // manifest(s), 13 invalid": no manifest was passed over and none was taken as valid.
    EXPECT_TRUE(out.contains(QStringLiteral("%1 manifest(s), %1 invalid").arg(cases.size())));
}

// What is valid but almost surely a mistake is warned about, each where it stands in the file;
// --strict makes any warning fail the check, and --json says the same as the text.
TEST(KvxCheck, WarnsAboutValidButSuspiciousManifests)
{
    TestFolder folder;
    // The real libraries stand next to the manifest, so that only "missing.so" among its entries
    // draws the warning about a file that is not there.
    installLibraries(folder.mkdir(QStringLiteral("bundle")));
    const QByteArray library = QFileInfo(QStringLiteral(KVX_TOOL_TEST_LIBRARY)).fileName().toUtf8();
    const QString path
        = folder.write(QStringLiteral("bundle/odd.manifest"),
                       "{\n"
                       " \"$schema\": \"kvx-manifest.schema.json\",\n"
                       " \"Bundle Name\": \"A\", \"Bundle Version\": \"1.0.0.0\",\n"
                       " \"BundleType\": \"onlyLoad\",\n"
                       " \"bundletype\": \"initialize\",\n"
                       " \"Descripton\": \"the first bundle\",\n"
                       " \"LoadDLL\": [\""
                           + library + "\", \"missing.so\", \"../other/" + library
                           + "\"],\n"
                             " \"Dependencies\": [{\"Bundle Name\": \"B\"}],\n"
                             " \"Dependencise\": [\n"
                             "  {\"Bundle Name\": \"C\", \"Bundle Version\": "
                             "\"1.2.~.~\", \"type\": \"Requird\"},\n"
                             "  {\"Bundle Name\": \"D\", \"Version\": \"2.~.~.~\"},\n"
                             "  {\"Bundle Name\": \"E\", \"Bundle Version\": "
                             "\"~.~.~\"},\n"
                             "  {\"Bundle Name\": \"F\", \"Bundle Version\": "
                             "\"3.~.~.~\"}]}\n");
    // Gives the entry that leads to "../other/" a file to name. It then draws only the warning
    // about leaving the folder, and not a second one about a missing file.
    folder.write(QStringLiteral("other/") + QString::fromUtf8(library), "x");
    // The ten warnings in the order in which check gives them: keys that are not read, then
    // library entries, then dependencies. The fourth dependency, "3.~.~.~", is in order and adds
    // nothing, and neither does "$schema", although it is not among the keys that a manifest
    // holds.
    const QStringList expected = {
        "key \"bundletype\" (line 5, column 2) is not read: keys are matched exactly, case and "
        "blanks included, so it must be \"BundleType\"",
        "key \"Descripton\" (line 6, column 2) is not read: a manifest holds only \"Bundle Name\", "
        "\"Bundle Version\", \"BundleType\", \"LoadDLL\" and \"Dependencise\"",
        "key \"Dependencies\" (line 8, column 2) is not read, so these dependencies are ignored; "
        "did you mean \"Dependencise\"? (the format spells it so)",
        "dependency 2: key \"Version\" (line 11, column 24) is not read; did you mean \"Bundle "
        "Version\"?",
        "\"LoadDLL\" entry \"missing.so\" names no file next to the manifest",
        "\"LoadDLL\" entry \"../other/" + QString::fromUtf8(library)
            + "\" leaves the bundle's folder: its code is loaded from outside it",
        "dependency 1: pattern \"1.2.~.~\" stands for every version 1, as \"1.~.~.~\" does: only "
        "the first field of a pattern counts",
        "dependency 1: \"type\" \"Requird\" is neither \"Required\" nor \"Optional\"; it counts as "
        "Required",
        "dependency 2: no \"Bundle Version\" pattern: only versions whose first field is 0 "
        "satisfy it",
        "dependency 3: pattern \"~.~.~\" is not the any-version pattern \"~.~.~.~\": only its "
        "first field counts, and \"~\" counts as 0, so only versions whose first field is 0 "
        "satisfy it",
    };

    const ToolResult result = runKvx({ QStringLiteral("check"), path });
    const QString out = QString::fromUtf8(result.out);
    // Warnings alone leave the manifest valid and the exit code at 0. Only the call with --strict
    // below turns the same ten warnings into 1.
    EXPECT_EQ(result.exitCode, 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral(": valid (A 1.0.0.0, onlyLoad)"))) << qPrintable(out);
    QStringList warnings;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        // The prefix is four blanks and "warning: ", 13 characters, which mid(13) takes off to
        // leave the text alone, in the form in which the JSON gives it.
        if (line.startsWith(QLatin1String("    warning: ")))
            warnings << line.mid(13);
    }
    // Joined into one text on each side, so that number, order and wording are compared at once
    // and a failure shows both lists whole. std::string is used because gtest can print it in a
    // readable way.
    EXPECT_EQ(warnings.join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
    EXPECT_TRUE(out.endsWith(QStringLiteral("1 manifest(s), 0 invalid, 10 warning(s)\n")));

    const ToolResult strict = runKvx({ QStringLiteral("check"), QStringLiteral("--strict"), path });
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_TRUE(strict.out.endsWith("10 warning(s): --strict fails on warnings\n"));

    const QJsonObject json
        = jsonOf(runKvx({ QStringLiteral("check"), QStringLiteral("--json"), path }));
    const QJsonObject manifest = json.value(QStringLiteral("manifests")).toArray().at(0).toObject();
    EXPECT_EQ(manifest.value(QStringLiteral("manifest")).toString(), path);
    EXPECT_TRUE(manifest.value(QStringLiteral("valid")).toBool());
    EXPECT_EQ(manifest.value(QStringLiteral("name")).toString(), QStringLiteral("A"));
    // A valid manifest still has the key "reasons", with an empty array. Comparing toArray() alone
    // would accept a missing key too, so it is the value and not the presence of the key that is
    // fixed here.
    EXPECT_EQ(manifest.value(QStringLiteral("reasons")).toArray(), QJsonArray());
    // The same list that the text output was compared with, so the two forms cannot drift apart in
    // wording or order.
    EXPECT_EQ(manifest.value(QStringLiteral("warnings")).toArray(),
              QJsonArray::fromStringList(expected));

    // A clean manifest passes --strict.
    folder.write(QStringLiteral("clean/") + QString::fromUtf8(library), "x");
    // One byte serves as the library, since check asks only whether the file is there and does not
    // load it. The dependency on A names a bundle that is not installed here, and that is no
    // warning either: whether a dependency can be met is for plan to say.
    const QString clean
        = folder.write(QStringLiteral("clean/c.manifest"),
                       manifestJson(QStringLiteral("C"), QStringLiteral("1.0.0.0"),
                                    QStringLiteral("onlyLoad"), { QString::fromUtf8(library) },
                                    { { QStringLiteral("A"), QStringLiteral("1.~.~.~") } }));
    EXPECT_EQ(runKvx({ QStringLiteral("check"), QStringLiteral("--strict"), clean }).exitCode, 0);
}

// A library entry that leads out of the bundle's folder, in the spellings of the platform the tool
// runs on: on Windows a backslash separates folders and a drive letter or a server makes a path
// absolute; elsewhere a backslash is part of a name.
TEST(KvxCheck, WarnsAboutLibrariesOutsideTheFolderInThePlatformsSpelling)
{
    // A library entry and the kind of warning that it must draw. The kind is a short word which
    // the loop below turns into the beginning of the real message.
    struct Entry
    {
        const char *entry;
        const char *warning; // "leaves", "absolute" or none
    };
    // What counts is where the path ends up, not whether it holds "..". "sub/../lib.so" goes down
    // and back up and stays inside, while "a/../../lib.so" goes one down and two up and ends above
    // the folder. "..lib.so" is only a name that begins with two dots.
    std::vector<Entry> entries = {
        { "sub/../lib.so", nullptr }, { "..lib.so", nullptr },        { "./lib.so", nullptr },
        { "..", "leaves" },           { "a/../../lib.so", "leaves" }, { "/opt/lib.so", "absolute" },
    };
#ifdef Q_OS_WIN
    for (const Entry &entry :
         { Entry { "..\\lib.dll", "leaves" }, Entry { "C:/lib.dll", "absolute" },
           Entry { "C:\\lib.dll", "absolute" },
           Entry { "\\\\server\\share\\lib.dll", "absolute" } })
        entries.push_back(entry);
#else
    // Away from Windows the backslash does not separate folders, so the whole text is one file
    // name inside the bundle's folder and draws no warning for leaving it.
    entries.push_back({ "..\\lib.so", nullptr });
#endif
    QJsonArray libraries;
    for (const Entry &entry : entries)
        libraries.append(QString::fromUtf8(entry.entry));
    TestFolder folder;
    // Built as JSON objects and not as text, so that the backslashes and quotes in the entries are
    // escaped by QJsonDocument. No library is written, and check may therefore also say of an
    // entry that it names no file.
    const QString path = folder.write(
        QStringLiteral("b/b.manifest"),
        QJsonDocument(QJsonObject { { QStringLiteral("Bundle Name"), QStringLiteral("B") },
                                    { QStringLiteral("Bundle Version"), QStringLiteral("1.0.0.0") },
                                    { QStringLiteral("BundleType"), QStringLiteral("onlyLoad") },
                                    { QStringLiteral("LoadDLL"), libraries } })
            .toJson());
    const QJsonArray warnings
        = jsonOf(runKvx({ QStringLiteral("check"), QStringLiteral("--json"), path }))
              .value(QStringLiteral("manifests"))
              .toArray()
              .at(0)
              .toObject()
              .value(QStringLiteral("warnings"))
              .toArray();
    for (const Entry &entry : entries) {
        SCOPED_TRACE(entry.entry);
        // The quote and the blank after the entry belong to the prefix. Without them the entry
        // ".." would also match the warnings about the entries that begin with two dots.
        const QString prefix
            = QStringLiteral("\"LoadDLL\" entry \"%1\" ").arg(QString::fromUtf8(entry.entry));
        // Collects what was said about this entry apart from the note that no such file exists,
        // which is beside the point here. It stays empty when nothing else was said, and that is
        // the expected result for an entry without a warning.
        QString said;
        for (const QJsonValue &warning : warnings)
            if (warning.toString().startsWith(prefix)
                && !warning.toString().contains(QLatin1String("names no file")))
                said = warning.toString().mid(prefix.size());
        // The kind is compared as a QByteArray, since == on two char pointers would compare
        // addresses and not the words.
        if (!entry.warning)
            EXPECT_EQ(said, QString());
        else if (QByteArray(entry.warning) == "leaves")
            EXPECT_TRUE(said.startsWith(QLatin1String("leaves the bundle's folder")))
                << qPrintable(said);
        else
            EXPECT_TRUE(said.startsWith(QLatin1String("is an absolute path"))) << qPrintable(said);
    }
}

// Two manifests of one name and major version both start; check says so of each.
TEST(KvxCheck, WarnsAboutTwoVersionsThatBothStart)
{
    TestFolder folder;
    // Here the manifests lie in the top folder itself, so the libraries go there too. Otherwise
    // each manifest would have a warning about a missing file, and the exact comparisons below
    // would fail.
    installLibraries(folder.path());
    // write returns the full path of the file, which is kept because the warning about one twin
    // names the manifest of the other.
    const QString a = folder.write(QStringLiteral("a.manifest"),
                                   realManifest(QStringLiteral("Clock"), QStringLiteral("1.0.0.0"),
                                                QStringLiteral("onlyLoad")));
    const QString b = folder.write(QStringLiteral("b.manifest"),
                                   realManifest(QStringLiteral("Clock"), QStringLiteral("1.5.0.0"),
                                                QStringLiteral("onlyLoad")));
    // The same name with another major number. It checks that a shared name alone draws no
    // warning: versions 1 and 2 of Clock are not taken as twins.
    folder.write(QStringLiteral("c.manifest"),
                 realManifest(QStringLiteral("Clock"), QStringLiteral("2.0.0.0"),
                              QStringLiteral("onlyLoad")));
    const QJsonArray manifests
        = jsonOf(runKvx({ QStringLiteral("check"), QStringLiteral("--json"), folder.path() }))
              .value(QStringLiteral("manifests"))
              .toArray();
    // Asserted before the entries are read by position. The manifests come in the order of their
    // file names, so 0, 1 and 2 are a, b and c.
    ASSERT_EQ(manifests.size(), 3);
    // %1 stands for name, version and path of the other manifest. The inner text is filled in
    // first and then put into this one as a whole.
    const QString twin = QStringLiteral("%1 is installed too, with the same name and major "
                                        "number: both start side by side, and a service name "
                                        "goes to whichever registers it first");
    EXPECT_EQ(manifests.at(0).toObject().value(QStringLiteral("warnings")).toArray(),
              QJsonArray { twin.arg(QStringLiteral("Clock 1.5.0.0 (%1)").arg(b)) });
    EXPECT_EQ(manifests.at(1).toObject().value(QStringLiteral("warnings")).toArray(),
              QJsonArray { twin.arg(QStringLiteral("Clock 1.0.0.0 (%1)").arg(a)) });
    EXPECT_EQ(manifests.at(2).toObject().value(QStringLiteral("warnings")).toArray(), QJsonArray());
}

// ---------------------------------------------------------------------------------------------
// plan and run: the reasons

struct ReasonCase
{
    // Shown by SCOPED_TRACE when a check fails. It is the only readable name of a case, as the
    // test itself is known by its number.
    const char *title;
    // All that is installed for the case. The bundle looked at is one of these, and the others are
    // there to bring about its situation.
    QList<ManifestFile> manifests;
    QByteArray record; // empty: no record file
    // "plan" for reasons that can be told from the manifests and the record alone, "run" where the
    // bundle has to be loaded for the reason to arise.
    const char *command;
    // With version, picks the bundle whose state and reason are checked. Both are needed, as
    // several cases install two versions of one name.
    QString name;
    QString version;
    // The state as the report writes it. A bundle that version selection left out is still
    // "Resolved", so the state alone does not tell why it did not start and the reason has to be
    // read as well.
    QString state;
    // Each part must occur in the reason. Parts are used and not the whole text because a reason
    // may also hold paths or the words of the system's loader, which differ between machines.
    QStringList reasonParts;
    int exitCode = 1; // 0: only version selection left bundles out
};

// The parameter is a position in reasonCases(), so a test is named by the number of its case. A
// case put in the middle shifts the numbers of those after it, and the title is what identifies a
// case for certain.
class KvxReasons : public ::testing::TestWithParam<int>
{
};

// Builds the whole table anew on each call. It is called once more for the number of tests and
// then by each test to pick its own case, so it must give the same cases in the same order each
// time.
QList<ReasonCase> reasonCases()
{
    // A bundle with a library that really loads, so that what keeps it from starting is its
    // dependencies, the version selection or a cycle, and not its own file.
    auto onlyLoad = [](const QString &name, const QString &version,
                       const QList<QStringList> &dependencies = {}) {
        return realManifest(name, version, QStringLiteral("onlyLoad"), dependencies);
    };
    const QString v1 = QStringLiteral("1.0.0.0");
    const QString v2 = QStringLiteral("2.0.0.0");
    // Stands for every version whose first field is 1. It is met by v1 and not by v2, and several
    // of the cases rest on that difference.
    const QString any1 = QStringLiteral("1.~.~.~");
    return {
        { "invalid manifest",
          { { QStringLiteral("a.manifest"),
              manifestJson(QStringLiteral("A"), v1, QString(), { QStringLiteral("a.so") }) } },
          {},
          "plan",
          QStringLiteral("A"),
          v1,
          QStringLiteral("Invalid"),
          { QStringLiteral("\"BundleType\" is missing") } },
        { "missing dependency",
          { { QStringLiteral("a.manifest"),
              onlyLoad(QStringLiteral("A"), v1, { { QStringLiteral("Mailer"), any1 } }) } },
          {},
          "plan",
          QStringLiteral("A"),
          v1,
          QStringLiteral("Unresolved"),
          { QStringLiteral("dependency \"Mailer\" \"1.~.~.~\" found no bundle") } },
        { "unresolved through another bundle",
          { { QStringLiteral("a.manifest"),
              onlyLoad(QStringLiteral("A"), v1, { { QStringLiteral("B"), any1 } }) },
            { QStringLiteral("b.manifest"),
              onlyLoad(QStringLiteral("B"), v1, { { QStringLiteral("C"), any1 } }) },
            { QStringLiteral("c.manifest"),
              onlyLoad(QStringLiteral("C"), v1, { { QStringLiteral("Mailer"), any1 } }) } },
          {},
          "plan",
          QStringLiteral("A"),
          v1,
          QStringLiteral("Unresolved"),
          { QStringLiteral("needs unresolved B 1.0.0.0"), QStringLiteral("C 1.0.0.0"),
            QStringLiteral("\"Mailer\" \"1.~.~.~\"") } },
        { "wrong version installed",
          { { QStringLiteral("a.manifest"),
              onlyLoad(QStringLiteral("A"), v1, { { QStringLiteral("B"), any1 } }) },
            { QStringLiteral("b.manifest"), onlyLoad(QStringLiteral("B"), v2) } },
          {},
          "plan",
          QStringLiteral("A"),
          v1,
          QStringLiteral("Unresolved"),
          { QStringLiteral("\"B\" \"1.~.~.~\" found no bundle"),
            QStringLiteral("installed: B 2.0.0.0") } },
        { "older version replaced",
          { { QStringLiteral("a1.manifest"), onlyLoad(QStringLiteral("A"), v1) },
            { QStringLiteral("a2.manifest"), onlyLoad(QStringLiteral("A"), v2) } },
          {},
          "plan",
          QStringLiteral("A"),
          v1,
          QStringLiteral("Resolved"),
          { QStringLiteral("older than the chosen A 2.0.0.0") },
          0 },
        { "record keeps a higher major",
          { { QStringLiteral("a1.manifest"), onlyLoad(QStringLiteral("A"), v1) },
            { QStringLiteral("a2.manifest"), onlyLoad(QStringLiteral("A"), v2) } },
          recordOf({ { QStringLiteral("A"), v2 } }),
          "plan",
          QStringLiteral("A"),
          v1,
          QStringLiteral("Resolved"),
          { QStringLiteral(
              "the record file keeps A only in versions of a higher major (2.0.0.0)") },
          0 },
        { "newer version refused: a bundle outside its group uses the recorded one",
          { { QStringLiteral("a1.manifest"), onlyLoad(QStringLiteral("A"), v1) },
            { QStringLiteral("a2.manifest"), onlyLoad(QStringLiteral("A"), v2) },
            { QStringLiteral("user.manifest"),
              onlyLoad(QStringLiteral("User"), v1, { { QStringLiteral("A"), any1 } }) } },
          recordOf({ { QStringLiteral("A"), v1 }, { QStringLiteral("User"), v1 } }),
          "plan",
          QStringLiteral("A"),
          v2,
          QStringLiteral("Resolved"),
          { QStringLiteral("it would replace the recorded A 1.0.0.0, which User 1.0.0.0 (outside "
                           "its group) uses") },
          0 },
        { "refused: used by a bundle that is not chosen",
          { { QStringLiteral("a1.manifest"), onlyLoad(QStringLiteral("A"), v1) },
            { QStringLiteral("a2.manifest"), onlyLoad(QStringLiteral("A"), v2) },
            { QStringLiteral("z.manifest"),
              onlyLoad(QStringLiteral("Z"), v1,
                       { { QStringLiteral("A"), QStringLiteral("2.~.~.~") },
                         { QStringLiteral("Mailer"), any1 } }) } },
          recordOf({ { QStringLiteral("A"), v1 } }),
          "plan",
          QStringLiteral("A"),
          v2,
          QStringLiteral("Resolved"),
          { QStringLiteral(
              "used by Z 1.0.0.0 (Unresolved), which is neither chosen nor in its group") } },
        { "Required cycle",
          { { QStringLiteral("c.manifest"),
              onlyLoad(QStringLiteral("C"), v1, { { QStringLiteral("D"), any1 } }) },
            { QStringLiteral("d.manifest"),
              onlyLoad(QStringLiteral("D"), v1, { { QStringLiteral("C"), any1 } }) },
            { QStringLiteral("e.manifest"), onlyLoad(QStringLiteral("E"), v1) } },
          {},
          "plan",
          QStringLiteral("C"),
          v1,
          QStringLiteral("Resolved"),
          { QStringLiteral("in a cycle of Required links: C 1.0.0.0 -> D 1.0.0.0 -> C 1.0.0.0") } },
        { "bystander of a cycle",
          { { QStringLiteral("c.manifest"),
              onlyLoad(QStringLiteral("C"), v1, { { QStringLiteral("D"), any1 } }) },
            { QStringLiteral("d.manifest"),
              onlyLoad(QStringLiteral("D"), v1, { { QStringLiteral("C"), any1 } }) },
            { QStringLiteral("e.manifest"), onlyLoad(QStringLiteral("E"), v1) } },
          {},
          "plan",
          QStringLiteral("E"),
          v1,
          QStringLiteral("Resolved"),
          { QStringLiteral("nothing starts: the Required links form a cycle") } },
        { "required bundle not chosen",
          { { QStringLiteral("l1.manifest"), onlyLoad(QStringLiteral("L"), v1) },
            { QStringLiteral("l2.manifest"), onlyLoad(QStringLiteral("L"), v2) },
            { QStringLiteral("m.manifest"),
              onlyLoad(QStringLiteral("M"), v1, { { QStringLiteral("L"), any1 } }) } },
          recordOf({ { QStringLiteral("M"), v1 }, { QStringLiteral("L"), v2 } }),
          "plan",
          QStringLiteral("M"),
          v1,
          QStringLiteral("Resolved"),
          { QStringLiteral("requires L 1.0.0.0, which version selection did not choose") } },
        { "onlyLoad library fails to load",
          { { QStringLiteral("a.manifest"),
              manifestJson(QStringLiteral("A"), v1, QStringLiteral("onlyLoad"),
                           { QStringLiteral("missing.so") }) } },
          {},
          "run",
          QStringLiteral("A"),
          v1,
          QStringLiteral("LoadFailed"),
          { QStringLiteral("library \"missing.so\" failed to load"),
            QStringLiteral("missing.so") } },
        { "initialize library fails to load: the loader's words",
          { { QStringLiteral("a.manifest"),
              manifestJson(QStringLiteral("A"), v1, QStringLiteral("initialize"),
                           { QStringLiteral("missing.so") }) } },
          {},
          "run",
          QStringLiteral("A"),
          v1,
          QStringLiteral("LoadFailed"),
          { QStringLiteral("missing.so") } },
        { "initialize library without getbundle",
          { { QStringLiteral("a.manifest"),
              manifestJson(QStringLiteral("A"), v1, QStringLiteral("initialize"),
                           { QFileInfo(QStringLiteral(KVX_TOOL_TEST_LIBRARY)).fileName() }) } },
          {},
          "run",
          QStringLiteral("A"),
          v1,
          QStringLiteral("Initialized"),
          { QStringLiteral("no activator") } },
    };
}

TEST_P(KvxReasons, SaysWhyABundleDidNotStart)
{
    // A copy and not a reference: the list that reasonCases() returns is gone at the end of this
    // statement.
    const ReasonCase c = reasonCases().at(GetParam());
    SCOPED_TRACE(c.title);
    const Installation installation(c.manifests);
    QStringList arguments { QLatin1String(c.command), QStringLiteral("--json") };
    // Without record bytes the option is left out altogether, so the case runs as for a user who
    // keeps no record file, and not with an empty one.
    if (!c.record.isEmpty()) {
        installation.writeRecord(c.record);
        arguments << QStringLiteral("--record") << installation.record();
    }
    arguments << installation.path();
    const ToolResult result = runKvx(arguments);
    // Checked for the call as a whole, not for the one bundle: in the case of a bystander of a
    // cycle the 1 stands for all three bundles that do not start.
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out.constData();
    const QJsonObject bundle = bundleNamed(jsonOf(result), c.name, c.version);
    // Asserted first, since a bundle missing from the report would otherwise show up as an empty
    // state and an empty reason, which hides the real failure.
    ASSERT_FALSE(bundle.isEmpty()) << result.out.constData() << result.err.constData();
    EXPECT_EQ(bundle.value(QStringLiteral("state")).toString(), c.state) << result.out.constData();
    const QString reason = bundle.value(QStringLiteral("reason")).toString();
    for (const QString &part : c.reasonParts)
        EXPECT_TRUE(reason.contains(part))
            << "reason: " << qPrintable(reason) << "\nexpected: " << qPrintable(part);
}

// Range leaves out its end, so the numbers run from 0 to one below the number of cases. The cast
// gives both ends the type int, as the size is of a wider type in Qt 6. The tests run under the
// name AllKinds/KvxReasons, which keeps them apart from the plain test in KvxReasons that follows.
INSTANTIATE_TEST_SUITE_P(AllKinds, KvxReasons, ::testing::Range(0, int(reasonCases().size())));

// U+2C2F has no lower case for Qt 5.15 (Qt 6 gives U+2C5F): a bundle so named is no candidate for
// a dependency on the small letter, and the reason lists no version of it as installed.
TEST(KvxReasons, CapitalUnknownToQt5IsAnotherName)
{
    // The literal is in two pieces because a \x escape takes in all the hex digits that follow it.
    // In one piece the letter b would become part of the number and the name would be a different
    // one.
    const QString capital = QStringLiteral("\x2c2f"
                                           "b");
    // Ends in b for the same reason as the capital and is split in the same place. The two names
    // differ only in the case of their first letter.
    const QString small = QStringLiteral("\x2c5f"
                                         "b");
    // The pattern "~.~.~.~" accepts any version, so the version cannot be what keeps the two
    // apart: if A is Unresolved, it is because of the name.
    const Installation installation(
        { { QStringLiteral("a.manifest"),
            realManifest(QStringLiteral("A"), QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad"),
                         { { small, QStringLiteral("~.~.~.~") } }) },
          { QStringLiteral("b.manifest"),
            realManifest(capital, QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad")) } });
    const ToolResult result
        = runKvx({ QStringLiteral("plan"), QStringLiteral("--json"), installation.path() });
    const QJsonObject bundle
        = bundleNamed(jsonOf(result), QStringLiteral("A"), QStringLiteral("1.0.0.0"));
    ASSERT_FALSE(bundle.isEmpty()) << result.out.constData() << result.err.constData();
    EXPECT_EQ(bundle.value(QStringLiteral("state")).toString(), QStringLiteral("Unresolved"));
    // The whole reason is compared. In the case of a wrong version the text goes on with
    // "installed:" and the versions found, and here such an addition must not appear.
    EXPECT_EQ(
        bundle.value(QStringLiteral("reason")).toString().toStdString(),
        QStringLiteral("dependency \"%1\" \"~.~.~.~\" found no bundle").arg(small).toStdString());
}

// ---------------------------------------------------------------------------------------------
// plan foresees the failed loads that run then meets

struct PredictionCase
{
    // Shown by SCOPED_TRACE on a failure, because all the cases run in one test and a failed line
    // alone would not tell which of them it was.
    const char *title;
    // The value of "BundleType". It matters for what is foreseen: a library without "getbundle" is
    // a problem for "initialize", while an "onlyLoad" bundle is merely loaded.
    const char *type;
    // May differ from the file that is really there: the manifest says "lib.dll" in one case and
    // the file installed is "lib64.dll".
    const char *entry; // the manifest's "LoadDLL" entry
    const char *file; // what stands in the installation: a file name, or empty
    // The path of a library from the build, used where the content has to be a real shared
    // library. It is copied under the name in file, so the name that the library had in the build
    // plays no part.
    const char *copied; // the built library copied there; null: `content` is written instead
    // Ignored when copied is set. When neither a library nor a file name is given, nothing is put
    // in place, and that is the case of the missing file.
    QByteArray content; // for a file written; "/" makes a folder
    // Parts and not the whole text, since the reason also gives the path of the temporary folder.
    QStringList planReason; // parts of the plan's reason
    // The state after a real run of the same folder. In the plan the state is "Resolved" for all
    // the cases, because only the reason tells of the failure to come.
    const char *runState;
};

// The list depends on the build: two of the cases are there only if a library for the other Qt was
// built or the system is Linux. The test goes through whatever is returned and counts on no fixed
// number.
QList<PredictionCase> predictionCases()
{
    // The major version that this build does not use: 6 when built with Qt 5, and 5 otherwise.
    const QString otherQt = QString::number(QT_VERSION_MAJOR == 5 ? 6 : 5);
    // The second name tried is the entry with its last four characters replaced by "64.dll":
    // "lib.dll" gives "lib64.dll", and "gone.so" gives "gon64.dll". The double slash in the
    // expected paths is part of the text as kvx prints it. The last case fails in another way than
    // the rest: its library does load, so the bundle ends as "Initialized" and not as
    // "LoadFailed".
    QList<PredictionCase> cases = {
        { "missing library file",
          "onlyLoad",
          "gone.so",
          "",
          nullptr,
          {},
          { QStringLiteral("would fail to load: library \"gone.so\" is missing: there is no file "),
            QStringLiteral("bundles//gone.so, nor "), QStringLiteral("bundles//gon64.dll") },
          "LoadFailed" },
        { "the 64-bit name is what is loaded",
          "initialize",
          "lib.dll",
          "lib64.dll",
          nullptr,
          "not a library\n",
          { QStringLiteral("bundles//lib64.dll) is not a shared library for this system") },
          "LoadFailed" },
        { "not a library",
          "initialize",
          "text.so",
          "text.so",
          nullptr,
          "not a library\n",
          { QStringLiteral("library \"text.so\""),
            QStringLiteral("is not a shared library for this system") },
          "LoadFailed" },
        { "a folder",
          "onlyLoad",
          "dir.so",
          "dir.so",
          nullptr,
          "/",
          { QStringLiteral("is not a file") },
          "LoadFailed" },
        { "initialize library without getbundle",
          "initialize",
          "plain.so",
          "plain.so",
          KVX_TOOL_TEST_LIBRARY,
          {},
          { QStringLiteral("would fail to load: library \"plain.so\""),
            QStringLiteral("exports no \"getbundle\"") },
          "Initialized" },
    };
#ifdef KVX_TEST_BUNDLE_OTHER_QT
    // Needs a second library, built with the other Qt, whose path the build passes in as a macro.
    // Without that macro the case is left out and the rest of the list still runs.
    cases.append({ "built for the other Qt",
                   "initialize",
                   "other.so",
                   "other.so",
                   KVX_TEST_BUNDLE_OTHER_QT,
                   {},
                   { QStringLiteral("is built for Qt %1, and this framework runs Qt %2")
                         .arg(otherQt)
                         .arg(QT_VERSION_MAJOR) },
                   "LoadFailed" });
#endif
#ifdef Q_OS_LINUX
    // Only the library itself is copied into the folder, without the helper that it is linked to,
    // so the loader cannot find what it needs. The test after the next one puts the helper beside
    // it and expects a start.
    cases.append({ "a library it needs is nowhere the loader looks",
                   "onlyLoad",
                   "needs.so",
                   "needs.so",
                   KVX_TOOL_TEST_NEEDS_HELPER,
                   {},
                   { QStringLiteral("needs \"libkvx_tool_test_helper.so\", which the loader would "
                                    "not find") },
                   "LoadFailed" });
#endif
    return cases;
}

// Nothing is loaded by plan; the run that follows meets what plan said, for each case.
TEST(KvxPredictions, PlanForeseesTheFailedLoadsOfARun)
{
    // Each case gets an installation of its own, so a library left by one cannot change the
    // outcome of the next.
    for (const PredictionCase &c : predictionCases()) {
        SCOPED_TRACE(c.title);
        // A is the bundle under test. B is a sound bundle in the same folder, there to show that a
        // failure foreseen for A is not laid at the door of another bundle.
        const Installation installation(
            { { QStringLiteral("a.manifest"),
                manifestJson(QStringLiteral("A"), QStringLiteral("1.0.0.0"), QLatin1String(c.type),
                             { QLatin1String(c.entry) }) },
              { QStringLiteral("b.manifest"),
                realManifest(QStringLiteral("B"), QStringLiteral("1.0.0.0"),
                             QStringLiteral("onlyLoad")) } });
        const QString file = installation.path() + QLatin1Char('/') + QLatin1String(c.file);
        // The order of the tests matters: a library to copy comes first, then the sign for a
        // folder, then plain content, and an empty file name falls through to nothing at all.
        // QFile::copy does not overwrite and returns false if the name is taken, so a case must
        // not use the name of an installed test library.
        if (c.copied)
            ASSERT_TRUE(QFile::copy(QLatin1String(c.copied), file));
        else if (c.content == "/")
            installation.folder.mkdir(QStringLiteral("bundles/") + QLatin1String(c.file));
        else if (*c.file)
            installation.folder.write(QStringLiteral("bundles/") + QLatin1String(c.file),
                                      c.content);

        const ToolResult plan
            = runKvx({ QStringLiteral("plan"), QStringLiteral("--json"), installation.path() });
        // A failure that is only foreseen already counts: plan exits with 1, as the run does after
        // it.
        EXPECT_EQ(plan.exitCode, 1) << plan.out.constData();
        const QJsonObject planned = bundleNamed(jsonOf(plan), QStringLiteral("A"));
        // plan loads nothing, so the bundle has not failed yet and keeps the state it has before a
        // start. The prediction is found in the reason alone.
        EXPECT_EQ(planned.value(QStringLiteral("state")).toString(), QStringLiteral("Resolved"));
        const QString reason = planned.value(QStringLiteral("reason")).toString();
        for (const QString &part : c.planReason)
            EXPECT_TRUE(reason.contains(part))
                << "reason: " << qPrintable(reason) << "\nexpected: " << qPrintable(part);
        EXPECT_TRUE(bundleNamed(jsonOf(plan), QStringLiteral("B"))
                        .value(QStringLiteral("reason"))
                        .toString()
                        .isEmpty());

        // Run on the same untouched folder right after the plan, so a difference between the two
        // comes from the tool and not from the files.
        const ToolResult run
            = runKvx({ QStringLiteral("run"), QStringLiteral("--json"), installation.path() });
        EXPECT_EQ(run.exitCode, 1) << run.out.constData();
        EXPECT_EQ(
            bundleNamed(jsonOf(run), QStringLiteral("A")).value(QStringLiteral("state")).toString(),
            QLatin1String(c.runState))
            << run.out.constData();
    }
}

// With the library it needs beside it, the same bundle would start, and does.
TEST(KvxPredictions, NoFailureForeseenWhereTheLoaderFindsEverything)
{
#ifndef Q_OS_LINUX
    // GTEST_SKIP returns from the test, so away from Linux nothing below it runs. On Linux these
    // lines are not compiled in at all.
    GTEST_SKIP() << "only Linux's loader search is modelled: elsewhere a library that another "
                    "needs is never claimed missing, and the helper goes by another name";
#endif
    const Installation installation(
        { { QStringLiteral("a.manifest"),
            manifestJson(QStringLiteral("A"), QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad"),
                         { QStringLiteral("needs.so") }) } });
    // Copied under the name that the manifest uses. The assertion matters because a missing copy
    // would make plan report a missing file, which is another case.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KVX_TOOL_TEST_NEEDS_HELPER),
                            installation.path() + QStringLiteral("/needs.so")));
    const QString helper = QFileInfo(QStringLiteral(KVX_TOOL_TEST_NEEDS_HELPER)).absolutePath()
        + QStringLiteral("/libkvx_tool_test_helper.so");
    // The helper is looked for where the build put the library that needs it. If it is not there,
    // the copy is skipped and the test goes on without it.
    if (QFileInfo::exists(helper))
        ASSERT_TRUE(QFile::copy(
            helper, installation.path() + QStringLiteral("/libkvx_tool_test_helper.so")));
    for (const char *command : { "plan", "run" }) {
        SCOPED_TRACE(command);
        const ToolResult result
            = runKvx({ QLatin1String(command), QStringLiteral("--json"), installation.path() });
        // Both commands must agree that nothing is wrong: plan foresees no failure and run meets
        // none. It is the counterpart of the Linux case above, with the helper's presence as the
        // only difference in the library's surroundings.
        EXPECT_EQ(result.exitCode, 0) << result.out.constData();
        EXPECT_TRUE(bundleNamed(jsonOf(result), QStringLiteral("A"))
                        .value(QStringLiteral("reason"))
                        .toString()
                        .isEmpty())
            << result.out.constData();
    }
}

// ---------------------------------------------------------------------------------------------
// JSON, record, agreement of plan and run

// An installation with one bundle of each outcome.
QList<ManifestFile> mixedInstallation()
{
    const QString v1 = QStringLiteral("1.0.0.0");
    return {
        { QStringLiteral("1-core.manifest"),
          realManifest(QStringLiteral("Core"), v1, QStringLiteral("initialize")) },
        { QStringLiteral("2-broken.manifest"), QByteArray("{\"Bundle Name\": \"Broken\"}") },
        { QStringLiteral("3-ui.manifest"),
          realManifest(QStringLiteral("Ui"), v1, QStringLiteral("onlyLoad"),
                       { { QStringLiteral("Core"), QStringLiteral("1.~.~.~") },
                         { QStringLiteral("Theme"), QStringLiteral("~.~.~.~"),
                           QStringLiteral("Optional") } }) },
        { QStringLiteral("4-theme.manifest"),
          realManifest(QStringLiteral("Theme"), v1, QStringLiteral("onlyLoad")) },
        { QStringLiteral("5-theme.manifest"),
          realManifest(QStringLiteral("Theme"), QStringLiteral("2.0.0.0"),
                       QStringLiteral("onlyLoad")) },
        { QStringLiteral("6-lost.manifest"),
          realManifest(QStringLiteral("Lost"), v1, QStringLiteral("onlyLoad"),
                       { { QStringLiteral("Nowhere"), QStringLiteral("1.~.~.~") } }) },
        { QStringLiteral("7-top.manifest"),
          realManifest(QStringLiteral("Top"), v1, QStringLiteral("onlyLoad"),
                       { { QStringLiteral("Ui"), QStringLiteral("1.~.~.~") } }) },
    };
}

TEST(KvxJson, FollowsTheDocumentedSchema)
{
    const Installation installation(mixedInstallation());
    for (const char *command : { "plan", "run" }) {
        SCOPED_TRACE(command);
        const ToolResult result
            = runKvx({ QLatin1String(command), QStringLiteral("--json"), installation.path() });
        EXPECT_EQ(result.exitCode, 1); // Broken and Lost
        // Parsed here with an error object and not through jsonOf, so that a fault in the syntax
        // is reported as such and stops the test before any key is looked up.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out.constData();
        const QJsonObject top = document.object();
        // The keys that plan and run have in common. Comparing the full list means that a new key
        // in the report fails the test until it is added here.
        QStringList expectedKeys { QStringLiteral("bundles"), QStringLiteral("cycle"),
                                   QStringLiteral("rootCauses"), QStringLiteral("startOrder") };
        // Only a real start has services and registrations to tell of, so a plan must not have
        // these keys at all, not even empty.
        if (QLatin1String(command) == QLatin1String("run"))
            expectedKeys << QStringLiteral("services") << QStringLiteral("registrations");
        // QJsonObject::keys() gives the keys in sorted order, and the two that were just appended
        // stand out of order in the expected list.
        std::sort(expectedKeys.begin(), expectedKeys.end());
        EXPECT_EQ(top.keys(), expectedKeys);
        EXPECT_TRUE(top.value(QStringLiteral("cycle")).isBool());
        // Lost misses a bundle that is not installed, and keeps nothing else from starting.
        EXPECT_EQ(top.value(QStringLiteral("rootCauses")).toArray(),
                  (QJsonArray { QJsonObject {
                      { QStringLiteral("blocks"), 1 },
                      { QStringLiteral("cause"), QStringLiteral("missing Nowhere 1.~.~.~") } } }));

        const QJsonArray bundles = top.value(QStringLiteral("bundles")).toArray();
        ASSERT_EQ(bundles.size(),
                  7); // every manifest, the invalid one included, in discovery order
        // By position in the report. Comparing against the list catches a changed order as well as
        // a missing bundle, and "Broken" shows that a name is given even for a manifest that is
        // invalid.
        const QStringList names
            = { QStringLiteral("Core"),  QStringLiteral("Broken"), QStringLiteral("Ui"),
                QStringLiteral("Theme"), QStringLiteral("Theme"),  QStringLiteral("Lost"),
                QStringLiteral("Top") };
        // Holds for plan only, where nothing has started. After a run the bundles that started are
        // no longer "Resolved", so the loop compares these states for plan alone.
        const QStringList states = { QStringLiteral("Resolved"), QStringLiteral("Invalid"),
                                     QStringLiteral("Resolved"), QStringLiteral("Resolved"),
                                     QStringLiteral("Resolved"), QStringLiteral("Unresolved"),
                                     QStringLiteral("Resolved") };
        for (int i = 0; i < bundles.size(); ++i) {
            const QJsonObject bundle = bundles.at(i).toObject();
            // Already in sorted order, as keys() gives them. "warnings" sorts after "version", so
            // adding it at the end below keeps the list in order without another sort.
            QStringList keys { QStringLiteral("dependencies"), QStringLiteral("manifest"),
                               QStringLiteral("name"),         QStringLiteral("reason"),
                               QStringLiteral("state"),        QStringLiteral("type"),
                               QStringLiteral("version") };
            // Warnings only where there are some, each a text.
            if (bundle.contains(QStringLiteral("warnings"))) {
                keys << QStringLiteral("warnings");
                const QJsonArray warnings = bundle.value(QStringLiteral("warnings")).toArray();
                EXPECT_FALSE(warnings.isEmpty());
                for (const QJsonValue &warning : warnings)
                    EXPECT_TRUE(warning.isString());
            }
            EXPECT_EQ(bundle.keys(), keys);
            // An absolute path is useful to a script whatever folder it runs in. The check after
            // it ties the path to the installation, so that some other absolute path would not do.
            EXPECT_TRUE(
                QFileInfo(bundle.value(QStringLiteral("manifest")).toString()).isAbsolute());
            EXPECT_TRUE(bundle.value(QStringLiteral("manifest"))
                            .toString()
                            .startsWith(installation.path()));
            EXPECT_EQ(bundle.value(QStringLiteral("name")).toString(), names.at(i));
            if (QLatin1String(command) == QLatin1String("plan"))
                EXPECT_EQ(bundle.value(QStringLiteral("state")).toString(), states.at(i)) << i;
            // Goes over each dependency of each bundle, whether it is satisfied or not, since all
            // four keys must be there in both cases.
            for (const QJsonValue &dependency :
                 bundle.value(QStringLiteral("dependencies")).toArray()) {
                const QJsonObject entry = dependency.toObject();
                EXPECT_EQ(
                    entry.keys(),
                    QStringList({ QStringLiteral("kind"), QStringLiteral("name"),
                                  QStringLiteral("satisfiedBy"), QStringLiteral("version") }));
                // Either null, for a dependency that found no bundle, or a position in the
                // report's own list of bundles. JSON has only one kind of number, so Qt reports an
                // index as a double.
                const QJsonValue by = entry.value(QStringLiteral("satisfiedBy"));
                EXPECT_TRUE(by.isNull()
                            || (by.isDouble() && by.toInt() >= 0 && by.toInt() < bundles.size()));
            }
        }
        EXPECT_EQ(bundles.at(0).toObject().value(QStringLiteral("type")).toString(),
                  QStringLiteral("initialize"));
        // The manifest of Broken gives no type, and the report says so with an empty text instead
        // of dropping the key.
        EXPECT_EQ(bundles.at(1).toObject().value(QStringLiteral("type")).toString(), QString());
        EXPECT_EQ(bundles.at(2).toObject().value(QStringLiteral("type")).toString(),
                  QStringLiteral("onlyLoad"));
        const QJsonArray uiDependencies
            = bundles.at(2).toObject().value(QStringLiteral("dependencies")).toArray();
        ASSERT_EQ(uiDependencies.size(), 2);
        // The default of -1 is needed because toInt() would otherwise give 0 for a missing or null
        // value, and 0 is the very index of Core that is expected here.
        EXPECT_EQ(uiDependencies.at(0).toObject().value(QStringLiteral("satisfiedBy")).toInt(-1),
                  0);
        EXPECT_EQ(uiDependencies.at(0).toObject().value(QStringLiteral("kind")).toString(),
                  QStringLiteral("Required"));
        // Index 3 is Theme 1.0.0.0. Both versions of Theme match the pattern "~.~.~.~", and the
        // report names only one bundle for a dependency.
        EXPECT_EQ(uiDependencies.at(1).toObject().value(QStringLiteral("satisfiedBy")).toInt(-1),
                  3);
        EXPECT_EQ(uiDependencies.at(1).toObject().value(QStringLiteral("kind")).toString(),
                  QStringLiteral("Optional"));
        // Lost depends on Nowhere, which no manifest provides. The value must be null and not some
        // number, so that a reader cannot take it for a bundle.
        EXPECT_TRUE(bundles.at(5)
                        .toObject()
                        .value(QStringLiteral("dependencies"))
                        .toArray()
                        .at(0)
                        .toObject()
                        .value(QStringLiteral("satisfiedBy"))
                        .isNull());
        EXPECT_TRUE(bundles.at(1)
                        .toObject()
                        .value(QStringLiteral("reason"))
                        .toString()
                        .contains(QStringLiteral("\"LoadDLL\" is missing")));
        EXPECT_TRUE(bundles.at(0).toObject().value(QStringLiteral("reason")).toString().isEmpty());
        // The order is a list of indices into the bundles, not of names, because two bundles can
        // share a name as the two of Theme do.
        for (const QJsonValue &index : top.value(QStringLiteral("startOrder")).toArray())
            EXPECT_TRUE(index.isDouble() && index.toInt() >= 0 && index.toInt() < bundles.size());
        if (QLatin1String(command) == QLatin1String("run")) {
            // The single service comes from Core, the one bundle of type "initialize" here. The
            // others are only loaded and register nothing.
            EXPECT_EQ(top.value(QStringLiteral("services")).toArray(),
                      QJsonArray({ QStringLiteral("tool-test") }));
            // Core, the first bundle, registered it.
            EXPECT_EQ(top.value(QStringLiteral("registrations")).toArray(),
                      QJsonArray({ QJsonObject {
                          { QStringLiteral("bundle"), 0 },
                          { QStringLiteral("outcome"), QStringLiteral("registered") },
                          { QStringLiteral("service"), QStringLiteral("tool-test") } } }));
        }
    }
}

// The level of a bundle in the start order: 0 when it requires nothing in the order, else one more
// than the highest level of what it requires.
QList<QSet<int>> levels(const QJsonObject &report)
{
    const QJsonArray bundles = report.value(QStringLiteral("bundles")).toArray();
    // Index of a bundle to its level, filled in start order. What a bundle requires comes before
    // it in that order, so its level is already known when the bundle itself is reached.
    QHash<int, int> level;
    QList<QSet<int>> result;
    for (const QJsonValue &value : report.value(QStringLiteral("startOrder")).toArray()) {
        const int index = value.toInt();
        // Stays 0 when there is no Required link to a bundle in the order. In mixedInstallation
        // Core is at 0, Ui requires Core and is at 1, and Top requires Ui and is at 2. The
        // Optional link from Ui to Theme is passed over and lifts nothing.
        int mine = 0;
        for (const QJsonValue &dependency :
             bundles.at(index).toObject().value(QStringLiteral("dependencies")).toArray()) {
            const QJsonObject entry = dependency.toObject();
            if (entry.value(QStringLiteral("kind")).toString() == QLatin1String("Required"))
                mine = qMax(
                    mine, level.value(entry.value(QStringLiteral("satisfiedBy")).toInt(), -1) + 1);
        }
        level.insert(index, mine);
        // Adds empty sets until the level exists, since indexing a QList past its end is not
        // allowed.
        while (result.size() <= mine)
            result.append(QSet<int>());
        // A set and not a list, so that two reports with the same bundles on a level compare equal
        // whatever their order within it.
        result[mine].insert(index);
    }
    return result;
}

// One text for all the warnings of a bundle, one to a line. A bundle without the key gives an
// empty text, so having no warnings can be compared like any other expected value.
QString warningsOf(const QJsonObject &bundle)
{
    QStringList texts;
    for (const QJsonValue &warning : bundle.value(QStringLiteral("warnings")).toArray())
        texts << warning.toString();
    return texts.join(QLatin1Char('\n'));
}

// plan and run warn about what check warns about, for each bundle, without changing a state or
// the exit code, and name what keeps the most bundles from starting.
TEST(KvxPlan, WarnsAsCheckDoesAndNamesTheRootCauses)
{
    const QString v1 = QStringLiteral("1.0.0.0");
    const QString library = QFileInfo(QStringLiteral(KVX_TOOL_TEST_LIBRARY)).fileName();
    // Unlike the libraries named by hand, those of realManifest can be loaded, so run gets as far
    // as plan foresees and both can be held to the same expectations.
    auto onlyLoad = [](const QString &name, const QString &version,
                       const QList<QStringList> &dependencies = {}) {
        return realManifest(name, version, QStringLiteral("onlyLoad"), dependencies);
    };
    QByteArray misspelt = onlyLoad(QStringLiteral("Ui"), v1);
    // Puts the misspelt key in front of "LoadDLL" in the finished bytes. This relies on the
    // manifest having that key spelled with its quotes: if nothing matched, Ui would have no
    // warning and the comparison below would fail.
    misspelt.replace("\"LoadDLL\"", "\"Dependencies\": [{\"Bundle Name\": \"Core\"}], \"LoadDLL\"");
    // Two groups in one folder. Ui, the two of Clock, App and Ext start but are odd in some way
    // and must be warned about. A1, A2, B, Db and C do not start, and they give the two root
    // causes their counts.
    const Installation installation({
        { QStringLiteral("ui.manifest"), misspelt },
        { QStringLiteral("clock1.manifest"), onlyLoad(QStringLiteral("Clock"), v1) },
        { QStringLiteral("clock15.manifest"), onlyLoad(QStringLiteral("Clock"), "1.5.0.0") },
        { QStringLiteral("app.manifest"),
          onlyLoad(QStringLiteral("App"), v1, { { QStringLiteral("Clock"), "1.2.~.~" } }) },
        { QStringLiteral("ext.manifest"),
          manifestJson(QStringLiteral("Ext"), v1, QStringLiteral("onlyLoad"),
                       { QStringLiteral("../lib/") + library }) },
        { QStringLiteral("a1.manifest"),
          onlyLoad(QStringLiteral("A1"), v1, { { QStringLiteral("Missing"), "1.~.~.~" } }) },
        { QStringLiteral("a2.manifest"),
          onlyLoad(QStringLiteral("A2"), v1, { { QStringLiteral("Missing"), "1.~.~.~" } }) },
        { QStringLiteral("b.manifest"),
          onlyLoad(QStringLiteral("B"), v1, { { QStringLiteral("A1"), "1.~.~.~" } }) },
        { QStringLiteral("db.manifest"),
          manifestJson(QStringLiteral("Db"), "1.0", QStringLiteral("onlyLoad"), { library }) },
        { QStringLiteral("c.manifest"),
          onlyLoad(QStringLiteral("C"), v1, { { QStringLiteral("Db"), "1.~.~.~" } }) },
    });
    // Ext names a library outside its folder, and run really loads it, so the file must be a true
    // copy of the library. The lambda is called on the spot to read its bytes.
    installation.folder.write(QStringLiteral("lib/") + library, [] {
        QFile file(QStringLiteral(KVX_TOOL_TEST_LIBRARY));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }());
    const QString bundles = installation.path();
    // %1 is the version and %2 the manifest of the other Clock. The wording differs from that of
    // check, which says that the twin is installed, while plan and run can say that it starts too.
    const QString twin = QStringLiteral("Clock %1 (%2) starts too, with the same name and major "
                                        "number: both run side by side, and a service name goes "
                                        "to whichever registers it first");
    // Only bundles with a warning need an entry. For the others value() gives an empty text, which
    // is what warningsOf returns for them, so a warning that is not listed here fails the test.
    const QHash<QString, QString> expected {
        { QStringLiteral("Ui"),
          QStringLiteral("key \"Dependencies\" is not read, so these dependencies are ignored; did "
                         "you mean \"Dependencise\"? (the format spells it so)") },
        { QStringLiteral("Clock 1.0.0.0"),
          twin.arg(QStringLiteral("1.5.0.0"), bundles + QStringLiteral("/clock15.manifest")) },
        { QStringLiteral("Clock 1.5.0.0"),
          twin.arg(v1, bundles + QStringLiteral("/clock1.manifest")) },
        { QStringLiteral("App"),
          QStringLiteral("dependency 1: pattern \"1.2.~.~\" stands for every version 1, as "
                         "\"1.~.~.~\" does: only the first field of a pattern counts") },
        { QStringLiteral("Ext"),
          QStringLiteral("\"LoadDLL\" entry \"../lib/%1\" leaves the bundle's folder: its code is "
                         "loaded from outside it")
              .arg(library) },
        // An invalid manifest is explained as check explains it, warnings included.
        { QStringLiteral("Db"), QString() },
    };
    for (const char *command : { "plan", "run" }) {
        SCOPED_TRACE(command);
        const QJsonObject report
            = jsonOf(runKvx({ QLatin1String(command), QStringLiteral("--json"), bundles }));
        for (const QJsonValue &value : report.value(QStringLiteral("bundles")).toArray()) {
            const QJsonObject bundle = value.toObject();
            const QString name = bundle.value(QStringLiteral("name")).toString();
            // The two of Clock have different warnings, each naming the other, so their version
            // has to be part of the key. For all other names the name is enough.
            QString key = name;
            if (name == QLatin1String("Clock"))
                key += QLatin1Char(' ') + bundle.value(QStringLiteral("version")).toString();
            EXPECT_EQ(warningsOf(bundle).toStdString(), expected.value(key).toStdString())
                << qPrintable(key);
        }
        // A count takes in what is blocked through others: the missing bundle stops A1 and A2
        // directly and B through A1, which makes 3. The invalid Db counts only C, which needs it,
        // and not itself. The larger count comes first.
        EXPECT_EQ(report.value(QStringLiteral("rootCauses")).toArray(),
                  (QJsonArray {
                      QJsonObject {
                          { QStringLiteral("blocks"), 3 },
                          { QStringLiteral("cause"), QStringLiteral("missing Missing 1.~.~.~") } },
                      QJsonObject { { QStringLiteral("blocks"), 1 },
                                    { QStringLiteral("cause"),
                                      QStringLiteral("invalid manifest db.manifest (Db)") } } }));
    }

    // The table says the same below the rows.
    const QString table = QString::fromUtf8(runKvx({ QStringLiteral("plan"), bundles }).out);
    // Compared as one piece, so the heading and the two lines must follow each other directly. It
    // also fixes the singular "1 bundle" beside the plural "3 bundles".
    EXPECT_TRUE(table.contains(QStringLiteral("what keeps bundles from starting:\n"
                                              "  missing Missing 1.~.~.~ blocks 3 bundles\n"
                                              "  invalid manifest db.manifest (Db) blocks 1 "
                                              "bundle\n")))
        << qPrintable(table);
    EXPECT_TRUE(table.contains(QStringLiteral("warnings:\n")));
    EXPECT_TRUE(table.contains(bundles + QStringLiteral("/app.manifest: dependency 1: pattern ")))
        << qPrintable(table);

    // A Required cycle keeps every bundle from starting.
    const Installation cycle({
        { QStringLiteral("x.manifest"),
          onlyLoad(QStringLiteral("X"), v1, { { QStringLiteral("Y"), "1.~.~.~" } }) },
        { QStringLiteral("y.manifest"),
          onlyLoad(QStringLiteral("Y"), v1, { { QStringLiteral("X"), "1.~.~.~" } }) },
        { QStringLiteral("z.manifest"), onlyLoad(QStringLiteral("Z"), v1) },
    });
    const QJsonArray causes
        = jsonOf(runKvx({ QStringLiteral("plan"), QStringLiteral("--json"), cycle.path() }))
              .value(QStringLiteral("rootCauses"))
              .toArray();
    // The cycle is one cause, not one for each of its members.
    ASSERT_EQ(causes.size(), 1);
    // 3 and not 2: Z is outside the cycle and needs nothing, but no bundle starts while the
    // Required links form a cycle.
    EXPECT_EQ(causes.at(0).toObject().value(QStringLiteral("blocks")).toInt(), 3);
    EXPECT_TRUE(causes.at(0)
                    .toObject()
                    .value(QStringLiteral("cause"))
                    .toString()
                    .startsWith(QStringLiteral("the Required cycle ")));
}

// The table's start order names the first bundles of a long one; the JSON has them all.
TEST(KvxPlan, ShortensALongStartOrder)
{
    QList<ManifestFile> manifests;
    // 60 is well above the number that the table prints, so the list has to be cut. The bundles do
    // not depend on one another, and all of them would start.
    for (int i = 0; i < 60; ++i)
        manifests.append({ QStringLiteral("b%1.manifest").arg(i),
                           realManifest(QStringLiteral("B%1").arg(i), QStringLiteral("1.0.0.0"),
                                        QStringLiteral("onlyLoad")) });
    const Installation installation(manifests);
    const QString table
        = QString::fromUtf8(runKvx({ QStringLiteral("plan"), installation.path() }).out);
    // The heading gives the full number even though the names after it are cut short.
    const int line = table.indexOf(QStringLiteral("would start, in order (60 bundles): "));
    ASSERT_GE(line, 0) << qPrintable(table);
    // Takes the rest of the heading's line and then what follows its first colon and blank, which
    // leaves the names and the closing remark.
    const QString order
        = table.mid(line).section(QLatin1Char('\n'), 0, 0).section(QStringLiteral(": "), 1);
    // 20 names have 19 separators between them, and one more stands before "and 40 more". The two
    // numbers belong together: 20 named and 40 not make the 60.
    EXPECT_EQ(order.count(QStringLiteral(", ")), 20) << qPrintable(order);
    EXPECT_TRUE(order.endsWith(QStringLiteral("and 40 more (--json lists them all)")));
}

TEST(KvxPlan, GivesTheStatesAndOrderOfARealStart)
{
    const Installation installation(mixedInstallation());
    // Keeps the older Theme, so the two commands also have to agree on a choice that depends on
    // the record.
    installation.writeRecord(recordOf({ { QStringLiteral("Theme"), QStringLiteral("1.0.0.0") } }));
    const QStringList arguments { QStringLiteral("--json"), QStringLiteral("--record"),
                                  installation.record(), installation.path() };
    // plan has to come first. It leaves the record file as it is, while run writes it, so in the
    // opposite order plan would choose from another record than run did.
    const QJsonObject plan = jsonOf(runKvx(QStringList { QStringLiteral("plan") } + arguments));
    const QJsonObject run = jsonOf(runKvx(QStringList { QStringLiteral("run") } + arguments));
    // Two empty reports would agree on everything below, so both are first shown to hold
    // something.
    ASSERT_FALSE(plan.isEmpty());
    ASSERT_FALSE(run.isEmpty());

    const QJsonArray planned = plan.value(QStringLiteral("bundles")).toArray();
    const QJsonArray started = run.value(QStringLiteral("bundles")).toArray();
    ASSERT_EQ(planned.size(), started.size());
    QSet<int> order;
    for (const QJsonValue &value : plan.value(QStringLiteral("startOrder")).toArray())
        order.insert(value.toInt());
    // Without a start order the loop would only go through the branch for bundles that do not
    // start, and Active would not be looked for at all.
    EXPECT_FALSE(order.isEmpty());
    for (int i = 0; i < planned.size(); ++i) {
        const QString planState
            = planned.at(i).toObject().value(QStringLiteral("state")).toString();
        const QString runState = started.at(i).toObject().value(QStringLiteral("state")).toString();
        // A bundle the plan would start is still Resolved there, and Active after a real start.
        if (order.contains(i)) {
            EXPECT_EQ(planState, QStringLiteral("Resolved")) << i;
            EXPECT_EQ(runState, QStringLiteral("Active")) << i;
        } else {
            // A bundle that does not start has nothing left to happen to it, so state and reason
            // must be the same in both reports, word for word.
            EXPECT_EQ(planState, runState) << i;
            EXPECT_EQ(planned.at(i).toObject().value(QStringLiteral("reason")),
                      started.at(i).toObject().value(QStringLiteral("reason")))
                << i;
        }
    }
    // Looser than the comparison that follows, and useful when that one fails: if the levels still
    // agree, only the order within a level has changed and no bundle starts before one that it
    // requires.
    EXPECT_EQ(levels(plan), levels(run));
    // Within a level, discovery order: the plan gives the very order of the real start.
    EXPECT_EQ(plan.value(QStringLiteral("startOrder")), run.value(QStringLiteral("startOrder")));
    EXPECT_EQ(plan.value(QStringLiteral("cycle")), run.value(QStringLiteral("cycle")));
}

TEST(KvxExitCode, ZeroWhenEveryBundleStartsOrWouldStart)
{
    // The smallest installation with both types and a Required link between them, and with nothing
    // that is left out or warned about.
    const Installation installation(
        { { QStringLiteral("core.manifest"),
            realManifest(QStringLiteral("Core"), QStringLiteral("1.0.0.0"),
                         QStringLiteral("initialize")) },
          { QStringLiteral("ui.manifest"),
            realManifest(QStringLiteral("Ui"), QStringLiteral("1.0.0.0"),
                         QStringLiteral("onlyLoad"),
                         { { QStringLiteral("Core"), QStringLiteral("1.~.~.~") } }) } });
    // Called without --json, so it is the table and the graph that are printed. Standard error
    // must stay empty too, since a script may take any text there as a sign of trouble.
    for (const char *command : { "plan", "run", "graph" }) {
        const ToolResult result = runKvx({ QLatin1String(command), installation.path() });
        EXPECT_EQ(result.exitCode, 0) << command << "\n"
                                      << result.out.constData() << result.err.constData();
        EXPECT_TRUE(result.err.isEmpty()) << command << result.err.constData();
    }
    EXPECT_EQ(runKvx({ QStringLiteral("check"), installation.path() }).exitCode, 0);
}

TEST(KvxTable, ColoursOnlyOnATerminalWithoutNoColor)
{
    // Under QProcess the output of kvx is a pipe, and then it uses no colours. script(1) runs a
    // command on a pseudo-terminal and passes its output on, which is what makes the coloured case
    // reachable.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        GTEST_SKIP() << "no script(1) to give kvx a terminal";
    // script(1) needs a pseudo-terminal, which a chroot or container without one cannot give.
    QProcess probe;
    // Tries the real call with a command that does nothing. The option e makes script return the
    // exit code of the command, q keeps its own messages out, and /dev/null takes the transcript
    // that it would otherwise leave in a file.
    probe.start(script,
                { QStringLiteral("-qec"), QStringLiteral("true"), QStringLiteral("/dev/null") });
    // waitForFinished also gives false when the program could not be started, and the exit status
    // rules out a crash. In each of these cases the terminal is what is lacking, not the tool, so
    // the test is skipped and does not fail.
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() != 0)
        GTEST_SKIP() << "script(1) cannot open a terminal here: "
                     << probe.readAllStandardError().trimmed().constData();
    const Installation installation(
        { { QStringLiteral("core.manifest"),
            realManifest(QStringLiteral("Core"), QStringLiteral("1.0.0.0"),
                         QStringLiteral("onlyLoad")) } });
    const QString command
        = QStringLiteral(KVX_TOOL_PATH) + QStringLiteral(" plan ") + installation.path();
    for (bool noColor : { false, true }) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first, since the person or system that runs the tests may have set NO_COLOR, and
        // the case that expects colours would then fail. The rest of the environment is passed on
        // unchanged.
        environment.remove(QStringLiteral("NO_COLOR"));
        if (noColor)
            environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        process.start(script, { QStringLiteral("-qec"), command, QStringLiteral("/dev/null") });
        ASSERT_TRUE(process.waitForFinished(60000));
        const QByteArray out = process.readAllStandardOutput();
        // Shows that the table was printed at all. Without it, an empty output would pass as one
        // without colours.
        EXPECT_TRUE(out.contains("Core")) << out.constData();
        // Escape and "[" begin a terminal's colour sequence. It must be there without NO_COLOR and
        // absent with it, so both directions are covered by one comparison.
        EXPECT_EQ(out.contains("\x1b["), !noColor) << out.constData();
    }
}

TEST(KvxPlan, LeavesTheRecordFileUntouched)
{
    const Installation installation(mixedInstallation());
    // Not in the layout the selector writes, and naming the version it would replace: any
    // write would show.
    const QByteArray record = "[{\"BundleVersion\":\"1.0.0.0\",\"BundleName\":\"Theme\"}]";
    installation.writeRecord(record);
    // The two commands that take a record file but only read it.
    for (const char *command : { "plan", "graph" }) {
        SCOPED_TRACE(command);
        runKvx({ QLatin1String(command), QStringLiteral("--record"), installation.record(),
                 installation.path() });
        QFile file(installation.record());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compared byte by byte, so even the same content written in another layout would be
        // noticed.
        EXPECT_EQ(file.readAll(), record);
    }
    // The other way to leave a trace: plan must not create a record file that was not there. The
    // same path is used again for the run below, which has to create it.
    const QString missing = installation.folder.filePath(QStringLiteral("none.json"));
    runKvx({ QStringLiteral("plan"), QStringLiteral("--record"), missing, installation.path() });
    EXPECT_FALSE(QFile::exists(missing));

    // A real start does write it.
    runKvx({ QStringLiteral("run"), QStringLiteral("--record"), missing, installation.path() });
    EXPECT_TRUE(QFile::exists(missing));
}

TEST(KvxGraph, DrawsBundlesLinksAndTheChosenOnes)
{
    const Installation installation(mixedInstallation());
    const ToolResult result = runKvx({ QStringLiteral("graph"), installation.path() });
    const QString dot = QString::fromUtf8(result.out);
    EXPECT_TRUE(dot.startsWith(QStringLiteral("digraph kvx {"))) << qPrintable(dot);
    EXPECT_TRUE(dot.trimmed().endsWith(QLatin1Char('}')));
    // The nodes are named by the index of the bundle in the report, b0 to b6, so the invalid and
    // the unresolved ones are drawn as well. The blanks in front and the bracket behind keep the
    // text from matching a link.
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(dot.contains(QStringLiteral("    b%1 [label=").arg(i))) << i;
    EXPECT_TRUE(dot.contains(QStringLiteral("b2 -> b0 [style=solid"))); // Ui requires Core
    EXPECT_TRUE(dot.contains(QStringLiteral("b2 -> b3 [style=dashed"))); // Ui optionally uses Theme
    // A label holds name, version and state. The \\n is a backslash and an n in the output, which
    // Graphviz turns into a line break when it draws the label.
    EXPECT_TRUE(dot.contains(QStringLiteral("\"Core\\n1.0.0.0\\nResolved\"")));
    EXPECT_TRUE(dot.contains(QStringLiteral("Nowhere\\n1.~.~.~\\nnot found")));
    // Finds the line that defines Core and looks at that line alone, up to its end. The thick
    // border marks a chosen bundle, and other nodes have it too, so a search of the whole text
    // would prove nothing.
    const int core = dot.indexOf(QStringLiteral("    b0 [label="));
    EXPECT_TRUE(dot.mid(core, dot.indexOf(QLatin1Char('\n'), core) - core)
                    .contains(QStringLiteral("penwidth=3")));
    const int lost = dot.indexOf(QStringLiteral("    b5 [label="));
    // Lost cannot be resolved and so is not chosen. Its line must have no such mark, whatever the
    // width.
    EXPECT_FALSE(dot.mid(lost, dot.indexOf(QLatin1Char('\n'), lost) - lost)
                     .contains(QStringLiteral("penwidth")));
}

TEST(KvxTable, AlignsColumnsWithoutColourWhenNotATerminal)
{
    const Installation installation(mixedInstallation());
    const ToolResult result = runKvx({ QStringLiteral("run"), installation.path() });
    // Broken and Lost do not start, so the run as a whole ends with 1 and still prints its table.
    EXPECT_EQ(result.exitCode, 1);
    const QStringList lines = QString::fromUtf8(result.out).split(QLatin1Char('\n'));
    // A heading and one row for each of the 7 bundles. Asserted because the loop below reads these
    // lines by number.
    ASSERT_GE(lines.size(), 8);
    EXPECT_FALSE(result.out.contains('\x1b'));
    const int stateColumn = lines.at(0).indexOf(QStringLiteral("STATE"));
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("MANIFEST")));
    // Each row must have a character in the column where the heading STATE begins. A row whose
    // earlier columns were not padded alike would be likely to show a blank there.
    for (int i = 1; i <= 7; ++i)
        EXPECT_NE(lines.at(i).mid(stateColumn, 1), QStringLiteral(" ")) << qPrintable(lines.at(i));
    EXPECT_TRUE(result.out.contains("services: tool-test"));
}

// ---------------------------------------------------------------------------------------------
// encrypt and decrypt

TEST(KvxCipher, RoundTripsThroughFilesAndPipes)
{
    TestFolder folder;
    const QByteArray manifest
        = manifestJson(QStringLiteral("Secret"), QStringLiteral("1.0.0.0"),
                       QStringLiteral("onlyLoad"), { QStringLiteral("s.so") });
    // Kept as a file for both directions: encrypt reads it here, and at the end decrypt has to
    // refuse it.
    const QString plain = folder.write(QStringLiteral("plain.json"), manifest);

    const ToolResult encrypted = runKvx({ QStringLiteral("encrypt"), plain });
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err.constData();
    EXPECT_FALSE(encrypted.out.contains("Secret"));
    // Encrypting the same text with the same key gives the same result each time, so the tool can
    // be held to the output of the function itself. trimmed() takes off the line break that the
    // tool puts behind it.
    EXPECT_EQ(encrypted.out.trimmed(),
              encryptManifestText(QString::fromUtf8(manifest), manifestKey()).toUtf8());
    // The same through a pipe.
    EXPECT_EQ(runKvx({ QStringLiteral("encrypt") }, manifest).out, encrypted.out);

    const QString sealed = folder.write(QStringLiteral("bundles/secret.manifest"), encrypted.out);
    // The sealed file ends in the line break that encrypt wrote, so decrypt has to accept what
    // encrypt gives without any editing in between.
    const ToolResult decrypted = runKvx({ QStringLiteral("decrypt"), sealed });
    EXPECT_EQ(decrypted.exitCode, 0);
    // Not trimmed: decrypt adds nothing to the text, not even a line break at the end.
    EXPECT_EQ(decrypted.out, manifest);
    EXPECT_EQ(runKvx({ QStringLiteral("decrypt"), QStringLiteral("-") }, encrypted.out).out,
              manifest);

    // The framework reads what kvx wrote.
    const ToolResult check = runKvx({ QStringLiteral("check"), sealed });
    // check shows more than decrypt can: the file is recognised as encrypted without being told,
    // and the manifest inside it is read and found valid.
    EXPECT_TRUE(check.out.contains("valid (Secret 1.0.0.0, onlyLoad, encrypted)"))
        << check.out.constData();

    // Bytes that a stream in text mode would change (on Windows: CR LF read as LF, a LF written
    // as CR LF, input ending at a 0x1A byte) pass both pipes as they are. decrypt refuses control
    // characters in what it gives, so the 0x1A goes through encrypt only.
    const QByteArray awkward = "{\r\n\"a\": \"x\x1a"
                               "y\"\r}\n";
    EXPECT_EQ(runKvx({ QStringLiteral("encrypt") }, awkward).out.trimmed(),
              encryptManifestText(QString::fromUtf8(awkward), manifestKey()).toUtf8());
    // Holds CR LF, a CR alone and two line breaks at the end. All of them must come back as they
    // were, so neither direction may normalise line ends or trim the text.
    const QByteArray lineBreaks = "{\r\n\"a\": 1\r}\n\n";
    const ToolResult sealedBreaks = runKvx({ QStringLiteral("encrypt") }, lineBreaks);
    EXPECT_EQ(runKvx({ QStringLiteral("decrypt") }, sealedBreaks.out).out, lineBreaks);

    // A plain manifest does not decrypt.
    const ToolResult notEncrypted = runKvx({ QStringLiteral("decrypt"), plain });
    // 1 and not 2, because the call was right and only the content is wrong. Nothing is written to
    // standard output, so a redirected file does not end up with half a result.
    EXPECT_EQ(notEncrypted.exitCode, 1);
    EXPECT_TRUE(notEncrypted.out.isEmpty());
}

TEST(KvxCipher, TakesAnotherKeyOnlyFromAFile)
{
    TestFolder folder;
    const QByteArray manifest
        = manifestJson(QStringLiteral("K"), QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad"),
                       { QStringLiteral("k.so") });
    // The key file ends in a line break, as an editor would leave it. The expected text below is
    // made with the 16 characters alone, so the line break must not count as part of the key.
    const QString key = folder.write(QStringLiteral("key.txt"), "Another16CharKey\n");
    const ToolResult own
        = runKvx({ QStringLiteral("encrypt"), QStringLiteral("--key-file"), key }, manifest);
    ASSERT_EQ(own.exitCode, 0);
    EXPECT_EQ(own.out.trimmed(),
              encryptManifestText(QString::fromUtf8(manifest), QStringLiteral("Another16CharKey"))
                  .toUtf8());
    // Shows that the option has an effect: the same manifest under the key of the build gives
    // another text.
    EXPECT_NE(own.out, runKvx({ QStringLiteral("encrypt") }, manifest).out);
    EXPECT_EQ(runKvx({ QStringLiteral("decrypt"), QStringLiteral("--key-file"), key }, own.out).out,
              manifest);
    EXPECT_EQ(runKvx({ QStringLiteral("decrypt") }, own.out).exitCode,
              1); // the build's key does not fit

    // A key has to have 16 characters. The three files hold 5, 17 and none, so too short, too long
    // and empty are each turned down and nothing is cut or padded to fit.
    for (const QByteArray &bad :
         { QByteArray("short"), QByteArray("Seventeen chars!!"), QByteArray() }) {
        const QString badKey = folder.write(QStringLiteral("bad.txt"), bad);
        const ToolResult result
            = runKvx({ QStringLiteral("encrypt"), QStringLiteral("--key-file"), badKey }, manifest);
        // 1, since the command line was right and it is the file's content that will not do.
        EXPECT_EQ(result.exitCode, 1) << bad.constData();
        EXPECT_TRUE(result.out.isEmpty());
        // The message must not repeat what the file holds. The empty content is let through first
        // because every text contains the empty one, and the check would fail for it whatever the
        // message said.
        EXPECT_TRUE(bad.isEmpty() || !result.err.contains(bad));
    }
}

} // namespace
