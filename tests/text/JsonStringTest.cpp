// The JSON strings the record and the report write: in Qt's form exactly as Qt's writer gives
// them, whichever way a text is written, and in the script-safe form as pure ASCII.

#include "JsonString.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QByteArray qtWrites(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// What the record and the report write for a text: the printable form where it applies, Qt's
// otherwise.
QByteArray written(const QString &text)
{
    QByteArray out(2 * text.size() + 2, '\0');
    char *const end = JsonString::writePrintable(out.data(), text);
    if (!end)
        return JsonString::qtForm(text);
    out.resize(int(end - out.constData()));
    return out;
}

TEST(JsonString, IsWhatQtWritesForEveryKindOfUnit)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("Bundle.Name-1_2"),
        QStringLiteral("say \"hi\""), // quotation marks inside a word of four and in the tail
        QStringLiteral("back\\slash\\"),
        QStringLiteral("\"\"\"\"\\\\\\\\"),
        QStringLiteral("tab\there"),
        QStringLiteral("line\nbreak"),
        QString(QChar(0x7f)) + QStringLiteral("del"),
        QStringLiteral("a/b</script>&<>"),
        QStringLiteral("caf\u00e9 \"quoted\""),
        QString::fromUtf16(u"\u2028\u2029 \U0001F600"),
        QString(QChar(0xd800)) + QStringLiteral("lone"),
    };
    for (const QString &text : texts)
        EXPECT_EQ(written(text), qtWrites(text)) << text.toStdString();
}

TEST(JsonString, ScriptSafeFormEscapesMarkupAndAllButPrintableAscii)
{
    const struct
    {
        QString text;
        QByteArray expected;
    } cases[] = {
        { QString(), "\"\"" },
        { QStringLiteral("plain text 1.0"), "\"plain text 1.0\"" },
        { QStringLiteral("</script><!--&"), "\"\\u003c/script\\u003e\\u003c!--\\u0026\"" },
        { QStringLiteral("\"\\"), "\"\\u0022\\u005c\"" },
        { QStringLiteral("\n\x7f"), "\"\\u000a\\u007f\"" },
        { QString::fromUtf16(u"\u00e9\u2028"), "\"\\u00e9\\u2028\"" },
    };
    for (const auto &c : cases) {
        QByteArray out = "before ";
        JsonString::appendScriptSafe(&out, c.text);
        EXPECT_EQ(out, "before " + c.expected) << c.text.toStdString();
    }
}

} // namespace
