#ifndef RECORDFILE_H
#define RECORDFILE_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstring>

// One (name, version) pair of the selection record file. Either text is empty when the file's
// element lacked it or held something other than a string.
struct RecordEntry
{
    QString name;
    QString version;
};

// The selection record file: a JSON array of {"BundleName", "BundleVersion"} objects, one per
// started bundle, read back by the next start to choose the same versions again.
namespace RecordFile {

// Never fails: a missing, unreadable or malformed file gives an empty list, and an element with
// missing or non-string members gives an entry with empty texts.
QList<RecordEntry> readRecord(const QString &path);

// The JSON writer's form of a string that needs escaping: anything but printable ASCII, or the
// quotation mark or the backslash.
QByteArray escapedJsonString(const QString &text);

// Writes text between quotation marks at `out`, which has room for its size plus two bytes, and
// returns the end; returns null when the text needs escaping.
char *writePlainString(char *out, const QString &text);

template<size_t N> char *writeLiteral(char *out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// The text QJsonDocument::toJson(Indented) gives for an array of one {"BundleName",
// "BundleVersion"} object per element, written directly: building the JSON tree of a large
// selection costs more than the rest of the selection. name(i) and version(i) give the texts of
// element i.
template<typename Name, typename Version>
QByteArray indentedRecord(int count, Name name, Version version)
{
    static const char opening[] = "    {\n        \"BundleName\": ";
    static const char middle[] = ",\n        \"BundleVersion\": ";
    static const char closing[] = "\n    },\n";
    static const char lastClosing[] = "\n    }\n";
    QByteArray out;
    out.reserve(4 + count * 112);
    out.append("[\n");
    for (int i = 0; i < count; ++i) {
        const auto &nameText = name(i);
        const auto &versionText = version(i);
        const int start = out.size();
        out.resize(start + nameText.size() + versionText.size() + int(sizeof(opening))
                   + int(sizeof(middle)) + int(sizeof(closing)) + 4);
        char *write = writeLiteral(out.data() + start, opening);
        char *end = writePlainString(write, nameText);
        if (end)
            end = writePlainString(writeLiteral(end, middle), versionText);
        if (!end) {
            // Rare: a text that the JSON writer escapes.
            out.resize(start);
            out.append(opening, int(sizeof(opening)) - 1);
            out.append(escapedJsonString(nameText));
            out.append(middle, int(sizeof(middle)) - 1);
            out.append(escapedJsonString(versionText));
            out.append(i + 1 < count ? closing : lastClosing);
            continue;
        }
        end = i + 1 < count ? writeLiteral(end, closing) : writeLiteral(end, lastClosing);
        out.resize(int(end - out.constData()));
    }
    out.append("]\n");
    return out;
}

// Whether a record may be written at the path: not empty, in a folder that exists, and naming a
// regular file or nothing.
bool canWriteRecord(const QString &path);

// Replaces the file at the path with the document text and one more line break, in the line
// breaks of the platform's text files (CR LF on Windows), atomically and, where the platform
// allows, durably. False when the record was not replaced.
bool saveRecord(const QString &path, QByteArray bytes);

} // namespace RecordFile

#endif // RECORDFILE_H
