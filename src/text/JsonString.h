#ifndef JSONSTRING_H
#define JSONSTRING_H

#include <QByteArray>
#include <QString>

// JSON strings as this library and the kvx tool write them, in one place: the record and the
// report's JSON in the form Qt's JSON writer gives, the report page's data in a form that is safe
// inside an HTML <script> block.
namespace JsonString {

// Writes the text as Qt's JSON writer writes it, quotation marks included, at `out`, which has
// room for twice its size plus two bytes, and returns the end; returns null, having written an
// unknown part, when the text holds a unit outside printable ASCII (see qtForm). Printable ASCII
// is written as it is, but for '"' and '\\', which get a backslash before them.
char *writePrintable(char *out, const QString &text);

// The text as Qt's JSON writer (QJsonDocument) writes a string, quotation marks included: the
// form for a text that writePrintable does not take, whose escapes are then exactly Qt's.
QByteArray qtForm(const QString &text);

// Appends the text as a JSON string that is safe inside a <script> block: markup characters and
// the line separators JavaScript treats as line ends are written as \u escapes, and so is every
// other unit outside printable ASCII, which keeps the data pure ASCII.
void appendScriptSafe(QByteArray *out, const QString &text);

} // namespace JsonString

#endif // JSONSTRING_H
