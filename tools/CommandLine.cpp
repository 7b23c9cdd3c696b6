#include "CommandLine.h"

#include "Suggestion.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QVector>

namespace {

struct CommandInfo
{
    const char *name;
    bool takesRecord;
    bool takesJson;
    bool takesKeyFile;
    int minOperands;
    int maxOperands; // -1: any number
    const char *usage;
    const char *help;
    bool takesReportOptions = false; // --run and -o FILE
    bool takesStrict = false;
};

const CommandInfo commands[] = {
    { "plan", true, true, false, 1, -1, "kvx plan [--record FILE] [--json] FOLDER...",
      "A dry run of a start: finds the manifests under the folders, reads them, resolves the\n"
      "dependencies, selects the versions and orders the start exactly as the framework does.\n"
      "The record file is read, never written; no library is loaded and no activator called.\n"
      "Prints one row per manifest found with the reason each bundle would not start.\n\n"
      "  --record FILE  the selection record file the framework would use\n"
      "  --json         print one JSON object instead of the table\n\n"
      "Exit code 0 when every chosen bundle would start, 1 when some would not or a folder does "
      "not exist, 2 on a usage error.\n" },
    { "run", true, true, false, 1, -1, "kvx run [--record FILE] [--json] FOLDER...",
      "Starts the framework on the folders (libraries are loaded, activators called, the record\n"
      "file is rewritten), then prints the final state of every bundle with the reason it did not\n"
      "start, and the services in the registry with the bundles that registered them. The start\n"
      "runs in a process of its own: a bundle that crashes it is named, with the call it made.\n\n"
      "  --record FILE  the selection record file\n"
      "  --json         print one JSON object instead of the table\n\n"
      "A folder that does not exist starts nothing: the record file stays as it is.\n\n"
      "Exit code 0 when every chosen bundle started, 1 when some did not or a folder does not\n"
      "exist, 2 on a usage error, 3 when a bundle ended the start's process early.\n" },
    { "check", false, true, false, 1, -1, "kvx check [--strict] [--json] PATH...",
      "Reads manifest files, or every manifest under a folder, and says for each whether it is\n"
      "valid and, if not, every reason. Also warns about what is valid but almost surely a\n"
      "mistake: a key the reader does not read (with the key it most resembles, \"Dependencies\"\n"
      "for \"Dependencise\"), a dependency pattern whose later fields do not count (\"1.2.~.~\"\n"
      "means any 1.x), two manifests of one name and major version (both start), a \"LoadDLL\"\n"
      "entry that names no file next to the manifest, is absolute or leaves the bundle's folder,\n"
      "and folders, manifests and libraries that every user may write or that belong to another\n"
      "user than the installation's owner.\n\n"
      "  --strict  warnings fail the check too (exit code 1)\n"
      "  --json    print one JSON object instead of the text\n\n"
      "Exit code 0 when every manifest is valid (and, with --strict, nothing is warned about), 1\n"
      "when one is not, 2 on a usage error.\n",
      false, true },
    { "graph", true, false, false, 1, -1, "kvx graph [--record FILE] FOLDER...",
      "Prints the dependency graph of a dry run in Graphviz DOT: one node per bundle labelled\n"
      "name and version and filled by state, Required links solid, Optional links dashed,\n"
      "bundles chosen to start outlined. Render it with: kvx graph FOLDER | dot -Tpng -o g.png\n\n"
      "  --record FILE  the selection record file (read, never written)\n" },
    { "encrypt", false, false, true, 0, 1, "kvx encrypt [--key-file FILE] [FILE]",
      "Encrypts a manifest: reads FILE (or standard input) and writes the encrypted manifest to\n"
      "standard output, with the manifest key this build was made with.\n\n"
      "  --key-file FILE  read another key from FILE: exactly 16 ASCII characters, optionally\n"
      "                   followed by a line break (a key is never taken from the command line,\n"
      "                   where other users of the machine can read it)\n" },
    { "decrypt", false, false, true, 0, 1, "kvx decrypt [--key-file FILE] [FILE]",
      "Decrypts an encrypted manifest: reads FILE (or standard input) and writes the JSON text\n"
      "to standard output. Exit code 1 when the text does not decrypt with the key.\n\n"
      "  --key-file FILE  read another key from FILE (16 ASCII characters)\n" },
    { "report", true, false, false, 1, -1, "kvx report [--record FILE] [--run] [-o FILE] FOLDER...",
      "Writes one self-contained HTML page about the installation: a summary (counts by state,\n"
      "whether the Required links form a cycle, how many bundles would start, the record file,\n"
      "the folders, when it was made), then every bundle, filterable by state and searchable by\n"
      "name, each with its dependencies, its users, its place in the start order and a picture\n"
      "of its neighbourhood. The page needs no server and no network; attach it to a bug report.\n"
      "By default a dry run, like plan.\n\n"
      "  --record FILE     the selection record file (read, never written, without --run)\n"
      "  --run             report a real start, like run (the record file is rewritten)\n"
      "  -o, --output FILE the page to write (default kvx-report.html); only a regular file is\n"
      "                    replaced, and a link only of your own or root's is followed\n\n"
      "Exit code 0 when every chosen bundle would start (or started), 1 when some would not, a\n"
      "folder does not exist or the page could not be written, 2 on a usage error, 3 when a\n"
      "bundle ended the start's process early (--run; the page is written all the same).\n",
      true },
};

const CommandInfo *findCommand(const QString &name)
{
    for (const CommandInfo &info : commands) {
        if (name == QLatin1String(info.name))
            return &info;
    }
    return nullptr;
}

// "unknown command "plna"; did you mean "plan"?"
QString unknownCommand(const QString &word)
{
    QStringList names { QStringLiteral("help") };
    for (const CommandInfo &info : commands)
        names << QLatin1String(info.name);
    const QString meant = Suggestion::closest(word, names);
    QString text = QStringLiteral("unknown command \"%1\"").arg(word);
    if (!meant.isEmpty() && !word.startsWith(QLatin1Char('-')))
        text += QStringLiteral("; did you mean \"%1\"?").arg(meant);
    return text;
}

QString usageError(const QString &command, const QString &message)
{
    const QString prefix
        = command.isEmpty() ? QStringLiteral("kvx") : QStringLiteral("kvx ") + command;
    return prefix + QStringLiteral(": ") + message + QStringLiteral(" (see kvx ")
        + (command.isEmpty() ? QString() : command + QLatin1Char(' ')) + QStringLiteral("--help)");
}

// Reads the options of one command line with QCommandLineParser. The parser reads the whole line
// and reports what it found, but not where: an unknown option and a --help both leave their mark,
// whichever came first, and a fault would beat a --help given before it. kvx has always acted on
// the first word that decides the call, so when the parser flags anything, growing beginnings of
// the line are read again until one is flagged; its last word decides, and is the one a message
// names.
class OptionReader
{
public:
    enum Decision { Nothing, Help, Version, Fault };

    // info: the command whose options are accepted; null for the words before a command, where
    // only help and version are.
    explicit OptionReader(const CommandInfo *info)
        : info(info)
        , help(QStringList { QStringLiteral("h"), QStringLiteral("help") })
        , version(QStringLiteral("version"))
        , record(QStringLiteral("record"), QString(), QStringLiteral("FILE"))
        , json(QStringLiteral("json"))
        , keyFile(QStringLiteral("key-file"), QString(), QStringLiteral("FILE"))
        , runOption(QStringLiteral("run"))
        , output(QStringList { QStringLiteral("output"), QStringLiteral("o") }, QString(),
                 QStringLiteral("FILE"))
        , strict(QStringLiteral("strict"))
    {
        // "-hx" is read as -h followed by an unknown -x; "--json=1" is a fault; "--record FILE"
        // and "--record=FILE" both work; options may follow operands; "--" ends the options.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
        parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
        add(help);
        add(version);
        if (info && info->takesRecord)
            add(record);
        if (info && info->takesJson)
            add(json);
        if (info && info->takesKeyFile)
            add(keyFile);
        if (info && info->takesReportOptions) {
            add(runOption);
            add(output);
        }
        if (info && info->takesStrict)
            add(strict);
    }

    Decision read(const QStringList &words)
    {
        if (readLine(words, false) == Nothing)
            return Nothing;
        // How the parser reads a word depends only on the words before it, so every beginning
        // longer than a flagged one is flagged too: the shortest is found by halving, which keeps
        // a line of a hundred thousand manifest paths cheap.
        int shortest = words.size();
        int longestClean = 0;
        while (longestClean + 1 < shortest) {
            const int middle = longestClean + (shortest - longestClean) / 2;
            if (readLine(words.mid(0, middle), true) == Nothing)
                longestClean = middle;
            else
                shortest = middle;
        }
        decide(readLine(words.mid(0, shortest), shortest < words.size()), words.at(shortest - 1));
        return lastDecision;
    }

    QString getFault() const { return fault; }
    QStringList getOperands() const { return parser.positionalArguments(); }
    QString getRecordPath() const { return info->takesRecord ? parser.value(record) : QString(); }
    QString getKeyFile() const { return info->takesKeyFile ? parser.value(keyFile) : QString(); }
    bool getJson() const { return info->takesJson && parser.isSet(json); }
    bool getRun() const { return info->takesReportOptions && parser.isSet(runOption); }
    bool getStrict() const { return info->takesStrict && parser.isSet(strict); }
    QString getOutput() const
    {
        return info->takesReportOptions ? parser.value(output) : QString();
    }

private:
    void add(const QCommandLineOption &option)
    {
        parser.addOption(option);
        added.append(&option);
    }

    // Parses the words; when more follow them, a stand-in operand is put after them, so that an
    // option whose value is the next word does not count as missing its value.
    Decision readLine(const QStringList &words, bool moreFollow)
    {
        QStringList line { QStringLiteral("kvx") };
        line += words;
        if (moreFollow)
            line += QStringLiteral("operand");
        emptyValue.clear();
        if (!parser.parse(line))
            return Fault;
        for (const QCommandLineOption *option : { &record, &keyFile, &output }) {
            // Asked only of options the line holds: the parser warns about undefined ones.
            bool given = false;
            for (const QString &name : option->names())
                given = given || parser.optionNames().contains(name);
            if (given && parser.values(*option).contains(QString())) {
                emptyValue = QStringLiteral("--") + option->names().first();
                return Fault;
            }
        }
        if (parser.isSet(help))
            return Help;
        if (parser.isSet(version))
            return Version;
        return Nothing;
    }

    // The deciding word as kvx has always named it: a long option up to its "=", any other
    // word whole.
    void decide(Decision decision, const QString &word)
    {
        lastDecision = decision;
        const int equals = word.indexOf(QLatin1Char('='));
        const QString name
            = word.startsWith(QLatin1String("--")) && equals > 0 ? word.left(equals) : word;
        // Only -h and --help ask for help; the parser reads "-hh" as two of them.
        if (decision == Help && name != QLatin1String("-h") && name != QLatin1String("--help"))
            lastDecision = Fault;
        if (lastDecision != Fault)
            return;
        const bool takesKeyFile = info && info->takesKeyFile;
        if (!emptyValue.isEmpty()) {
            fault = QStringLiteral("%1 needs a file").arg(emptyValue);
        } else if (takesKeyFile
                   && (name == QLatin1String("--key") || name == QLatin1String("-k"))) {
            fault = QStringLiteral("a key is never taken from the command line; "
                                   "put it in a file and use --key-file FILE");
        } else if ((name == QLatin1String("--record") && info && info->takesRecord)
                   || (name == QLatin1String("--key-file") && takesKeyFile)
                   || ((name == QLatin1String("-o") || name == QLatin1String("--output")) && info
                       && info->takesReportOptions)) {
            fault = QStringLiteral("%1 needs a file").arg(name);
        } else {
            fault = QStringLiteral("unknown option %1").arg(name) + suggestedOption(name);
        }
    }

    // "; did you mean --json?" for a long option near one this command takes.
    QString suggestedOption(const QString &name) const
    {
        if (!name.startsWith(QLatin1String("--")))
            return QString();
        QStringList known;
        for (const QCommandLineOption *option : added) {
            for (const QString &optionName : option->names()) {
                if (optionName.size() > 1)
                    known << QStringLiteral("--") + optionName;
            }
        }
        const QString meant = Suggestion::closest(name.mid(2), known);
        // "--json=1" names a known option, given what it takes no value for.
        if (meant.isEmpty() || meant == name)
            return QString();
        return QStringLiteral("; did you mean %1?").arg(meant);
    }

    const CommandInfo *info;
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption record;
    QCommandLineOption json;
    QCommandLineOption keyFile;
    QCommandLineOption runOption;
    QCommandLineOption output;
    QCommandLineOption strict;
    QVector<const QCommandLineOption *> added; // the options this command takes
    QString emptyValue; // the option given an empty value, in the last line read
    Decision lastDecision = Nothing;
    QString fault;
};

} // namespace

CommandOptions CommandLine::parse(const QStringList &arguments)
{
    CommandOptions options;
    if (arguments.isEmpty()) {
        options.error = usageError(QString(), QStringLiteral("no command given"));
        return options;
    }
    const QString first = arguments.first();
    if (first.startsWith(QLatin1Char('-'))) {
        // Before a command only --help, -h and --version count, and what follows them is not
        // read; any other option stands where the command should.
        OptionReader reader(nullptr);
        switch (reader.read({ first })) {
        case OptionReader::Help:
            options.help = true;
            break;
        case OptionReader::Version:
            options.version = true;
            break;
        case OptionReader::Nothing:
        case OptionReader::Fault:
            options.error
                = usageError(QString(), QStringLiteral("unknown command \"%1\"").arg(first));
            break;
        }
        return options;
    }
    if (first == QLatin1String("help")) {
        options.help = true;
        options.command = arguments.value(1);
        if (!options.command.isEmpty() && !findCommand(options.command))
            options.error = usageError(QString(), unknownCommand(options.command));
        return options;
    }
    const CommandInfo *info = findCommand(first);
    if (!info) {
        options.error = usageError(QString(), unknownCommand(first));
        return options;
    }
    options.command = first;

    OptionReader reader(info);
    const QStringList words = arguments.mid(1);
    switch (reader.read(words)) {
    case OptionReader::Help:
        options.help = true;
        return options;
    case OptionReader::Version:
        options.version = true;
        return options;
    case OptionReader::Fault:
        options.error = usageError(options.command, reader.getFault());
        return options;
    case OptionReader::Nothing:
        break;
    }
    options.operands = reader.getOperands();
    options.recordPath = reader.getRecordPath();
    options.keyFile = reader.getKeyFile();
    options.json = reader.getJson();
    options.run = reader.getRun();
    options.strict = reader.getStrict();
    options.outputPath = reader.getOutput();

    if (options.operands.size() < info->minOperands) {
        const QString what = info->takesRecord ? QStringLiteral("a bundle folder")
                                               : QStringLiteral("a manifest file or folder");
        options.error = usageError(options.command, QStringLiteral("give at least %1").arg(what));
    } else if (info->maxOperands >= 0 && options.operands.size() > info->maxOperands) {
        options.error = usageError(options.command, QStringLiteral("takes at most one input file"));
    }
    return options;
}

QString CommandLine::versionText()
{
    // A Qt 5 and a Qt 6 build are installed side by side: the line says which this is.
    return QStringLiteral("kvx " KVX_VERSION " (Qt " QT_VERSION_STR ")\n");
}

QString CommandLine::helpText(const QString &command)
{
    if (const CommandInfo *info = findCommand(command)) {
        return QStringLiteral("usage: %1\n\n%2")
            .arg(QLatin1String(info->usage), QLatin1String(info->help));
    }
    QString text = QStringLiteral("usage: kvx COMMAND [OPTIONS] ARGUMENTS...\n\n"
                                  "Explains why bundles of a KVX installation start or do not.\n\n"
                                  "commands:\n");
    for (const CommandInfo &info : commands)
        text += QStringLiteral("  %1\n").arg(QLatin1String(info.usage));
    text += QStringLiteral("  kvx help [COMMAND]\n  kvx --version\n");
    text += QStringLiteral("\nkvx help COMMAND (or kvx COMMAND --help) describes one command; kvx "
                           "--version prints the version of KVX and of the Qt it was built with. "
                           "Exit codes: 0 all is well, 1 something did not start or is invalid, 2 "
                           "usage error, 3 a bundle ended a real start's process.\n");
    return text;
}
