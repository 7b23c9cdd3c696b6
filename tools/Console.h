#ifndef CONSOLE_H
#define CONSOLE_H

#include <QByteArray>
#include <QString>

// Standard output and error of the tool, written as UTF-8.
class Console
{
public:
    // Puts standard input, output and error into binary mode where the C library has a text
    // mode (Windows): there it would write each line feed as a carriage return and a line feed,
    // and read a carriage return and line feed as one line feed and stop at the first 0x1A
    // byte, so that neither `--json` nor `encrypt` and `decrypt` would give the bytes they
    // give elsewhere. Called once, before anything is read or written.
    static void useBinaryStreams();

    static void out(const QString &text);
    static void outBytes(const QByteArray &bytes);
    static void err(const QString &text);

    // True when standard output is a terminal and NO_COLOR is not set.
    static bool colourEnabled();
    // The text wrapped in an ANSI colour (a code such as "32"), or the text itself when colour
    // is off.
    static QString colour(const QString &text, const char *code, bool enabled);
};

#endif // CONSOLE_H
