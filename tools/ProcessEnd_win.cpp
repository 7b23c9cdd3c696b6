#include "ProcessEnd.h"

#include <windows.h>

namespace {

// The system's names of the exception codes a bundle is likely to end a process with.
const char *exceptionName(quint32 code)
{
    switch (code) {
    case 0xC0000005u:
        return "access violation";
    case 0xC00000FDu:
        return "stack overflow";
    case 0xC000001Du:
        return "illegal instruction";
    case 0xC0000094u:
        return "integer division by zero";
    case 0xC0000409u:
        return "stack buffer overrun or fast fail, as abort() ends a process";
    case 0x80000003u:
        return "breakpoint";
    case 0xE06D7363u:
        return "an uncaught C++ exception";
    default:
        return nullptr;
    }
}

LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

// Whatever the filter before this one leaves to the system ends the process with the exception's
// code, as the system's default would once its dialog or debugger were done.
LONG WINAPI endProcess(EXCEPTION_POINTERS *exception)
{
    if (previousFilter) {
        const LONG handled = previousFilter(exception);
        if (handled != EXCEPTION_CONTINUE_SEARCH)
            return handled;
    }
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

QString processEndText(bool crashed, int exitCode)
{
    // Exit codes are unsigned on Windows. Qt counts only codes from 0x80000000 to 0xCFFFFFFF as a
    // crash; an exception of Microsoft's C++ runtime that nothing catches (one that another
    // compiler's code cannot catch) ends the process with 0xE06D7363, which is as much one.
    const quint32 code = quint32(exitCode);
    const char *name = exceptionName(code);
    if (!crashed && !(name && code >= 0xC0000000u))
        return QStringLiteral("the process exited with code %1").arg(code);
    const QString hex
        = QStringLiteral("0x") + QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper();
    return name ? QStringLiteral("exception %1 (%2)").arg(hex, QLatin1String(name))
                : QStringLiteral("exception %1").arg(hex);
}

void endCrashesQuietly()
{
    // The error mode keeps Windows's own crash reporting quiet, and there is no dialog for a drive
    // without its disk while libraries are looked for. Not every system heeds it (Wine starts its
    // debugger all the same), so the exceptions that nothing handles are ended here: the filter of
    // the C runtime, which turns them into signals for handlers a bundle may have set, still
    // comes first.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    previousFilter = SetUnhandledExceptionFilter(endProcess);
}
