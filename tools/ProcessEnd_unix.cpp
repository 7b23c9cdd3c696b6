/*
 * Puts the end of a child process into words: a normal exit by its code, a crash by its signal
 * number, to which a listed signal adds its name and, where there is one, the system's
 * description.
 */
#include "ProcessEnd.h"

#include <csignal>
#include <cstring>

QString processEndText(bool crashed, int exitCode)
{
    if (!crashed)
        return QStringLiteral("the process exited with code %1").arg(exitCode);
    const char *name = nullptr;
    // Signal numbers differ between systems, so the cases use the constants. A signal outside the
    // list, such as SIGPIPE, keeps a null name and gives just "signal 13".
    switch (exitCode) {
    case SIGSEGV:
        name = "SIGSEGV";
        break;
    case SIGBUS:
        name = "SIGBUS";
        break;
    case SIGABRT:
        name = "SIGABRT";
        break;
    case SIGFPE:
        name = "SIGFPE";
        break;
    case SIGILL:
        name = "SIGILL";
        break;
    case SIGKILL:
        name = "SIGKILL";
        break;
    case SIGTERM:
        name = "SIGTERM";
        break;
    default:
        break;
    }
    // strsignal's text is the system's own description, in the C locale here.
    const char *description = strsignal(exitCode);
    QString text = QStringLiteral("signal %1").arg(exitCode);
    if (name && description)
        text += QStringLiteral(" (%1, %2)")
                    .arg(QLatin1String(name), QString::fromLocal8Bit(description).toLower());
    else if (name)
        text += QStringLiteral(" (%1)").arg(QLatin1String(name));
    return text;
}

void endCrashesQuietly()
{
}
