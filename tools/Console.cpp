#include "Console.h"

#include <QStringList>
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
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Console::err(const QString &text)
{
    // Messages name files, folders and options from outside: each line is made printable.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = printable(line);
    const QByteArray bytes = lines.join(QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bool Console::colourEnabled()
{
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
    return QStringLiteral("\x1b[%1m%2\x1b[0m").arg(QLatin1String(code), text);
}

namespace {

bool isControl(ushort unit)
{
    return unit < 0x20 || (unit >= 0x7f && unit <= 0x9f);
}

} // namespace

QString Console::printable(const QString &text)
{
    const ushort *units = reinterpret_cast<const ushort *>(text.constData());
    const int size = text.size();
    int first = 0;
    while (first < size && !isControl(units[first]))
        ++first;
    // Nearly every text holds none: it is given back as it is, without a copy.
    if (first == size)
        return text;
    static const char hex[] = "0123456789abcdef";
    QString escaped = text.left(first);
    for (int i = first; i < size; ++i) {
        const ushort unit = units[i];
        if (!isControl(unit)) {
            escaped.append(QChar(unit));
            continue;
        }
        escaped.append(unit < 0x80 ? QLatin1String("\\x") : QLatin1String("\\u00"));
        escaped.append(QLatin1Char(hex[unit >> 4])).append(QLatin1Char(hex[unit & 0xf]));
    }
    return escaped;
}
