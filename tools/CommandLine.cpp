#include "CommandLine.h"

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
};

const CommandInfo commands[] = {
    { "plan", true, true, false, 1, -1, "kvx plan [--record FILE] [--json] FOLDER...",
      "A dry run of a start: finds the manifests under the folders, reads them, resolves the\n"
      "dependencies, selects the versions and orders the start exactly as the framework does.\n"
      "The record file is read, never written; no library is loaded and no activator called.\n"
      "Prints one row per manifest found with the reason each bundle would not start.\n\n"
      "  --record FILE  the selection record file the framework would use\n"
      "  --json         print one JSON object instead of the table\n\n"
      "Exit code 0 when every chosen bundle would start, 1 when some would not, 2 on a usage "
      "error.\n" },
    { "run", true, true, false, 1, -1, "kvx run [--record FILE] [--json] FOLDER...",
      "Starts the framework on the folders (libraries are loaded, activators called, the record\n"
      "file is rewritten), then prints the final state of every bundle with the reason it did not\n"
      "start, and the names of the services in the registry.\n\n"
      "  --record FILE  the selection record file\n"
      "  --json         print one JSON object instead of the table\n\n"
      "Exit code 0 when every chosen bundle started, 1 when some did not, 2 on a usage error.\n" },
    { "check", false, false, false, 1, -1, "kvx check PATH...",
      "Reads manifest files, or every manifest under a folder, and says for each whether it is\n"
      "valid and, if not, every reason. Also warns about what is valid but almost surely a\n"
      "mistake: a key in another case, a \"Dependencies\" key, a \"LoadDLL\" entry that names no\n"
      "file next to the manifest, a dependency pattern not in the version form.\n\n"
      "Exit code 0 when every manifest is valid, 1 when one is not, 2 on a usage error.\n" },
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
};

const CommandInfo *findCommand(const QString &name)
{
    for (const CommandInfo &info : commands) {
        if (name == QLatin1String(info.name))
            return &info;
    }
    return nullptr;
}

QString usageError(const QString &command, const QString &message)
{
    const QString prefix
        = command.isEmpty() ? QStringLiteral("kvx") : QStringLiteral("kvx ") + command;
    return prefix + QStringLiteral(": ") + message + QStringLiteral(" (see kvx ")
        + (command.isEmpty() ? QString() : command + QLatin1Char(' ')) + QStringLiteral("--help)");
}

} // namespace

CommandOptions CommandLine::parse(const QStringList &arguments)
{
    CommandOptions options;
    if (arguments.isEmpty()) {
        options.error = usageError(QString(), QStringLiteral("no command given"));
        return options;
    }
    const QString first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        options.help = true;
        return options;
    }
    if (first == QLatin1String("help")) {
        options.help = true;
        options.command = arguments.value(1);
        if (!options.command.isEmpty() && !findCommand(options.command))
            options.error = usageError(
                QString(), QStringLiteral("unknown command \"%1\"").arg(options.command));
        return options;
    }
    const CommandInfo *info = findCommand(first);
    if (!info) {
        options.error = usageError(QString(), QStringLiteral("unknown command \"%1\"").arg(first));
        return options;
    }
    options.command = first;

    bool optionsEnded = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(QLatin1Char('-'))
            || argument == QLatin1String("-")) {
            options.operands.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
            return options;
        }
        QString name = argument;
        QString value;
        bool hasValue = false;
        const int equals = argument.indexOf(QLatin1Char('='));
        if (argument.startsWith(QLatin1String("--")) && equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
            hasValue = true;
        }
        const bool wantsValue = (name == QLatin1String("--record") && info->takesRecord)
            || (name == QLatin1String("--key-file") && info->takesKeyFile);
        if (wantsValue) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) {
                    options.error
                        = usageError(options.command, QStringLiteral("%1 needs a file").arg(name));
                    return options;
                }
                value = arguments.at(++i);
            }
            if (value.isEmpty()) {
                options.error
                    = usageError(options.command, QStringLiteral("%1 needs a file").arg(name));
                return options;
            }
            (name == QLatin1String("--record") ? options.recordPath : options.keyFile) = value;
            continue;
        }
        if (name == QLatin1String("--json") && info->takesJson && !hasValue) {
            options.json = true;
            continue;
        }
        if (info->takesKeyFile && (name == QLatin1String("--key") || name == QLatin1String("-k"))) {
            options.error = usageError(options.command,
                                       QStringLiteral("a key is never taken from the command line; "
                                                      "put it in a file and use --key-file FILE"));
            return options;
        }
        options.error = usageError(options.command, QStringLiteral("unknown option %1").arg(name));
        return options;
    }

    if (options.operands.size() < info->minOperands) {
        const QString what = info->takesRecord ? QStringLiteral("a bundle folder")
                                               : QStringLiteral("a manifest file or folder");
        options.error = usageError(options.command, QStringLiteral("give at least %1").arg(what));
    } else if (info->maxOperands >= 0 && options.operands.size() > info->maxOperands) {
        options.error = usageError(options.command, QStringLiteral("takes at most one input file"));
    }
    return options;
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
    text += QStringLiteral("\nkvx COMMAND --help describes one command. Exit codes: 0 all is well, "
                           "1 something did not start or is invalid, 2 usage error.\n");
    return text;
}
