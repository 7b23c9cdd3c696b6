// kvx: tells why the bundles of a KVX installation start or do not, checks manifests, and
// encrypts them.

#include "CommandLine.h"
#include "Commands.h"
#include "Console.h"

#include <QCoreApplication>
#include <QStringList>

// Parses the command line once, then settles it in a fixed order: a parse error ends with exit
// code 2, version and help print and return 0, and only then does a command run, its result
// becoming the exit code.
int main(int argc, char **argv)
{
    Console::useBinaryStreams();
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    // The first entry is the program itself, not part of the command line to parse.
    arguments.removeFirst();

    const CommandOptions options = CommandLine::parse(arguments);
    if (!options.error.isEmpty()) {
        Console::err(options.error + QLatin1Char('\n'));
        return 2;
    }
    if (options.version) {
        Console::out(CommandLine::versionText());
        return 0;
    }
    if (options.help) {
        Console::out(CommandLine::helpText(options.command));
        return 0;
    }
    if (options.command == QLatin1String("plan"))
        return Commands::plan(options);
    if (options.command == QLatin1String("run"))
        return Commands::run(options);
    if (options.command == QLatin1String("check"))
        return Commands::check(options);
    if (options.command == QLatin1String("graph"))
        return Commands::graph(options);
    if (options.command == QLatin1String("report"))
        return Commands::reportPage(options);
    if (options.command == QLatin1String("encrypt"))
        return Commands::encrypt(options);
    // Whatever command matched nothing above ends here, so a new one needs its own comparison
    // before this line.
    return Commands::decrypt(options);
}
