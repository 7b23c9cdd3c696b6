/*
 * Compares VersionSelector's reading of a record with a plain reading through QJsonDocument. Each
 * text is written to a file, read by both routes, and the two results are compared as strings made
 * by describe. The texts are a fixed list of special cases and a series of generated records, half
 * of them with one byte overwritten. Separately, scannerTakes checks that JsonScanner gets through
 * the well-formed ones.
 */
#include "JsonScanner.h"
#include "TestFiles.h"
#include "VersionSelector.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <random>

namespace {

// Keeps null and empty apart, which == on QString does not: a missing member shows as <null>, a
// member holding "" as two quotes.
QString shown(const QString &text)
{
    return text.isNull() ? QStringLiteral("<null>") : QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Puts the number of entries first, so one entry with the name Acme and no version gives "1;'Acme'
// <null>" and an empty record gives "0".
std::string describe(const QList<RecordEntry> &entries)
{
    QStringList parts { QString::number(entries.size()) };
    for (const RecordEntry &entry : entries)
        parts << shown(entry.name) + QLatin1Char(' ') + shown(entry.version);
    return parts.join(QLatin1Char(';')).toStdString();
}

// QString::fromUtf8 of a byte array as Qt 5 reads it: up to the first NUL byte, where Qt 6 reads
// on.
QString fromUtf8AsQt5(const QByteArray &bytes)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QString::fromUtf8(bytes.constData(),
                             qsizetype(qstrnlen(bytes.constData(), uint(bytes.size()))));
#else
    return QString::fromUtf8(bytes);
#endif
}

// The record's reading taken literally with QJsonDocument: a text-mode read decoded as UTF-8,
// its UTF-8 parsed, the top-level array's elements taken as objects.
QList<RecordEntry> literalRecord(const QString &path)
{
    QList<RecordEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    // Decoding and encoding again turns invalid bytes into the replacement character before the
    // parser sees them; given the raw bytes, QJsonDocument would reject the whole text.
    const QString text = fromUtf8AsQt5(file.readAll());
    // A failed parse or another top-level value gives an empty array, and an element that is no
    // object gives an empty object, hence an entry with two null strings.
    for (const QJsonValue &element : QJsonDocument::fromJson(text.toUtf8()).array()) {
        const QJsonObject object = element.toObject();
        entries.append({ object.value(QLatin1String("BundleName")).toString(),
                         object.value(QLatin1String("BundleVersion")).toString() });
    }
    return entries;
}

bool scannerTakes(const QByteArray &text)
{
    JsonScanner scanner(text.constData(), text.size());
    scanner.skipValue();
    return scanner.atEnd();
}

// The record layout with all eight two-character JSON escapes in one name, and an empty version.
const QByteArray written = "[\n    {\n        \"BundleName\": \"Acme.Audio\",\n"
                           "        \"BundleVersion\": \"1.0.5.0\"\n    },\n    {\n"
                           "        \"BundleName\": \"q\\\"b\\\\s\\/b\\bf\\fn\\nr\\rt\\t\",\n"
                           "        \"BundleVersion\": \"\"\n    }\n]\n\n";

// Repeated keys are included because both routes must agree on which value wins. The texts with
// NUL bytes need an explicit length, since a QByteArray made from a plain literal ends at the
// first NUL.
const QByteArray texts[] = {
    written,
    QByteArray(written).replace("\n", "\r\n"),
    "[\n]\n\n",
    "",
    " \n",
    R"({"BundleName": "a", "BundleVersion": "1"})",
    "not json",
    R"([{"BundleName": "a"}, 5, "x", null, [], {}, {"BundleVersion": 1}, {"Bundle Name": "b"}])",
    R"([{"BundleName": "a", "other": {"BundleName": "inner"}, "BundleVersion": "2"}])",
    R"([{"BundleName": "a", "BundleName": "b"}])",
    R"([{"BundleVersion": "1", "BundleVersion": "2"}])",
    R"([{"BundleName": "\u0041"}])",
    "[{\"BundleName\": \"\xc3\x84lpha\"}]",
    "\xef\xbb\xbf[{\"BundleName\": \"a\"}]",
    R"([{"BundleName": "a"}] x)",
    R"([{"BundleName": "a"},])",
    R"([{"BundleName": "a"})",
    R"([{"Bundle\/Name": "a", "x": 1e3}])",
    // The text ends at the NUL byte: the first record holds no entry, the second one.
    QByteArray("[{\"BundleName\": \"Logger \0\0.2.0.0\"}]", 35),
    QByteArray("[{\"BundleName\": \"\xc3\x84lpha\"}]\0, {\"BundleName\": \"b\"}]", 49),
};

TEST(RecordReading, ReadsAsTheDocumentRoute)
{
    TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("record.json"));
    for (const QByteArray &text : texts) {
        folder.write(QStringLiteral("record.json"), text);
        EXPECT_EQ(describe(VersionSelector(path).readRecord(path)), describe(literalRecord(path)))
            << text.data();
    }
    // The form the writer gives is the form the scanner must take.
    EXPECT_TRUE(scannerTakes(written));
}

QByteArray generatedRecord(std::mt19937 &random)
{
    // Gives 0 to n - 1, so the arguments used with the two tables must match their sizes, 5 and
    // 10.
    const auto below = [&random](int n) { return int(random() % unsigned(n)); };
    // Two of the keys are near misses, one with an inner and one with a trailing space, and must
    // not be taken for the real ones.
    static const char *const keys[]
        = { "\"BundleName\"", "\"BundleVersion\"", "\"Bundle Name\"", "\"x\"", "\"BundleName \"" };
    static const char *const values[]
        = { "\"Acme\"", "\"1.0.0.0\"", "\"\"",        "\"a\\\"b\"",
            "7",        "null",        "[\"x\", {}]", "{\"BundleName\": \"n\"}",
            "true",     "-1.5" };
    QByteArray out = "[\n";
    const int count = below(6);
    for (int i = 0; i < count; ++i) {
        out += i ? ",\n    " : "    ";
        // About one element in six is a bare value instead of an object.
        if (below(6) == 0) {
            out += values[below(10)];
            continue;
        }
        out += "{";
        // Up to three members with keys drawn independently, so a key may be missing or repeated;
        // the text is valid JSON either way.
        const int members = below(4);
        for (int m = 0; m < members; ++m)
            out += QByteArray(m ? ", " : "") + keys[below(5)] + ": " + values[below(10)];
        out += "}";
    }
    return out + "\n]\n\n";
}

TEST(RecordReading, GeneratedAndMutatedRecordsReadAsTheDocumentRoute)
{
    TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("record.json"));
    // The fixed seed lets a failing record come up again on the next run of the same build.
    std::mt19937 random(1222);
    static const char alphabet[] = "{}[]\",:\\u0eE.-+tfnl \t\n\r\x01\x80";
    int taken = 0;
    for (int i = 0; i < 1500; ++i) {
        QByteArray text = generatedRecord(random);
        if (i % 2) {
            // The text holds at least its brackets and line breaks, so the size is never zero
            // here.
            const int at = int(random() % unsigned(text.size()));
            // The - 1 leaves out the literal's closing NUL.
            text[at] = alphabet[random() % (sizeof alphabet - 1)];
        }
        taken += scannerTakes(text);
        folder.write(QStringLiteral("record.json"), text);
        ASSERT_EQ(describe(VersionSelector(path).readRecord(path)), describe(literalRecord(path)))
            << text.data();
    }
    // The 750 even rounds are unaltered, so even if all of them are taken, at least one altered
    // text must be taken too.
    EXPECT_GT(taken, 750);
}

} // namespace
