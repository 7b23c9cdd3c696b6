#include "ProcessEnd.h"

QString processEndText(bool crashed, int exitCode)
{
    const quint32 code = quint32(exitCode);
    if (!crashed)
        return QStringLiteral("the process exited with code %1").arg(exitCode);
    const char *name = nullptr;
    switch (code) {
    case 0xC0000005u:
        name = "access violation";
        break;
    case 0xC00000FDu:
        name = "stack overflow";
        break;
    case 0xC000001Du:
        name = "illegal instruction";
        break;
    case 0xC0000094u:
        name = "integer division by zero";
        break;
    case 0xC0000409u:
        name = "stack buffer overrun or fast fail, as abort() ends a process";
        break;
    case 0x80000003u:
        name = "breakpoint";
        break;
    case 0xE06D7363u:
        name = "an uncaught C++ exception";
        break;
    default:
        break;
    }
    const QString hex
        = QStringLiteral("0x") + QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper();
    return name ? QStringLiteral("exception %1 (%2)").arg(hex, QLatin1String(name))
                : QStringLiteral("exception %1").arg(hex);
}
