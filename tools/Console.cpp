/*
 * Writes text as UTF-8 through C stdio and flushes after each write, so that output from the two
 * streams appears in the order it was made.
 */
#include "Console.h"

#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

void Console::useBinaryStreams()
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void Console::out(const QString &text)
{
    outBytes(text.toUtf8());
}

void Console::outBytes(const QByteArray &bytes)
{
    // The length is passed explicitly, so zero bytes in the data are written too.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Console::err(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool Console::colourEnabled()
{
    // Only presence counts: a NO_COLOR set to an empty value turns colour off as well.
    if (qEnvironmentVariableIsSet("NO_COLOR"))
        return false;
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

QString Console::colour(const QString &text, const char *code, bool enabled)
{
    if (!enabled || !code)
        return text;
    // With code "32" the text follows ESC[32m, and ESC[0m then resets the terminal's attributes.
    return QStringLiteral("\x1b[%1m%2\x1b[0m").arg(QLatin1String(code), text);
}
