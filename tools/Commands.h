#ifndef COMMANDS_H
#define COMMANDS_H

#include "CommandLine.h"

// The subcommands of kvx. Each returns the process exit code: 0 all is well, 1 something did not
// (or would not) start, is invalid or could not be done, 2 a usage error. The commands that explain
// a start are in StartCommands.cpp, encrypt and decrypt in CipherCommands.cpp, check in
// CheckCommand.cpp; Commands.cpp holds what they share.
class Commands
{
public:
    static int plan(const CommandOptions &options);
    static int run(const CommandOptions &options);
    static int check(const CommandOptions &options);
    static int graph(const CommandOptions &options);
    static int encrypt(const CommandOptions &options);
    static int decrypt(const CommandOptions &options);
    // kvx report: the HTML page of a dry run, or of a real start with --run.
    static int reportPage(const CommandOptions &options);

    // Each warning on standard error as "kvx COMMAND: warning: TEXT", the words every command
    // uses for them.
    static void warn(const CommandOptions &options, const QStringList &warnings);
};

#endif // COMMANDS_H
