/*
 * Prints each warning of a list as its own line on standard error; an empty list prints nothing.
 */
#include "Commands.h"

#include "Console.h"

void Commands::warn(const CommandOptions &options, const QStringList &warnings)
{
    // Both texts go into one arg call, so a "%1" inside a warning stays as it is.
    for (const QString &warning : warnings)
        Console::err(QStringLiteral("kvx %1: warning: %2\n").arg(options.command, warning));
}
