#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QString>
#include <QStringList>

// The parsed command line of one kvx call. When error is set, the call is a usage error: the
// tool prints error on one line and exits with code 2. With help or version set, it prints that
// text instead of running the command.
struct CommandOptions
{
    QString command; // plan, run, check, graph, encrypt, decrypt, report; empty with --help alone
    QStringList operands; // folders, manifest paths or the one input file
    QString recordPath; // --record
    QString keyFile; // --key-file
    bool json = false; // --json
    bool strict = false; // --strict (check): warnings fail the check too
    bool run = false; // --run (report): a real start instead of a dry run
    QString outputPath; // -o, --output (report)
    bool help = false; // --help or -h
    bool version = false; // --version
    QString error;
};

class CommandLine
{
public:
    static CommandOptions parse(const QStringList &arguments);
    // The help text of a command, or the overview when the command is empty or unknown.
    static QString helpText(const QString &command);
    // "kvx <version> (Qt <version>)": the framework version this tool was built with and the Qt
    // it was built against.
    static QString versionText();
};

#endif // COMMANDLINE_H
