#ifndef RECORDFILE_H
#define RECORDFILE_H

#include "FileWriting.h"
#include "JsonString.h"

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
// missing or non-string members gives an entry with empty texts. A file that gives more than 64
// MiB reads as none.
QList<RecordEntry> readRecord(const QString &path);
// The same with another bound on the bytes read, such as recordBound.
QList<RecordEntry> readRecord(const QString &path, qint64 maximumSize);
// The bound for a start of this many resolved bundles: room for a record of each of them with the
// longest name and version a valid manifest holds, beyond the 64 MiB. A start writes at most one
// element per resolved bundle, so the next start over the same installation always reads back the
// record it wrote, however large.
qint64 recordBound(int bundles);

template<size_t N> char *writeLiteral(char *out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// The record's two keys, as its writer and both its readers spell them (macros, so that the
// writer's fixed texts around them stay literals).
#define KVX_RECORD_NAME_KEY "BundleName"
#define KVX_RECORD_VERSION_KEY "BundleVersion"

// The text QJsonDocument::toJson(Indented) gives for an array of one {"BundleName",
// "BundleVersion"} object per element, written directly: building the JSON tree of a large
// selection costs more than the rest of the selection. name(i) and version(i) give the texts of
// element i.
template<typename Name, typename Version>
QByteArray indentedRecord(int count, Name name, Version version)
{
    static const char opening[] = "    {\n        \"" KVX_RECORD_NAME_KEY "\": ";
    static const char middle[] = ",\n        \"" KVX_RECORD_VERSION_KEY "\": ";
    static const char closing[] = "\n    },\n";
    static const char lastClosing[] = "\n    }\n";
    QByteArray out;
    out.reserve(4 + count * 112);
    out.append("[\n");
    for (int i = 0; i < count; ++i) {
        const auto &nameText = name(i);
        const auto &versionText = version(i);
        const int start = out.size();
        out.resize(start + 2 * (nameText.size() + versionText.size()) + int(sizeof(opening))
                   + int(sizeof(middle)) + int(sizeof(closing)) + 4);
        char *write = writeLiteral(out.data() + start, opening);
        char *end = JsonString::writePrintable(write, nameText);
        if (end)
            end = JsonString::writePrintable(writeLiteral(end, middle), versionText);
        if (!end) {
            // Rare: a text beyond printable ASCII, which Qt's writer escapes its own way.
            out.resize(start);
            out.append(opening, int(sizeof(opening)) - 1);
            out.append(JsonString::qtForm(nameText));
            out.append(middle, int(sizeof(middle)) - 1);
            out.append(JsonString::qtForm(versionText));
            out.append(i + 1 < count ? closing : lastClosing);
            continue;
        }
        end = i + 1 < count ? writeLiteral(end, closing) : writeLiteral(end, lastClosing);
        out.resize(int(end - out.constData()));
    }
    out.append("]\n");
    return out;
}

// Replaces the file at the path with the document text and one more line break, in the line
// breaks of the platform's text files (CR LF on Windows), through FileAccess::writeFile:
// atomically and, where the platform allows, durably; nothing but a regular file is replaced, and
// links are followed only under writeFile's rule. The observer, when given, is told of the write.
FileAccess::WriteResult saveRecord(const QString &path, QByteArray bytes,
                                   const FileAccess::WriteObserver *observer = nullptr);

} // namespace RecordFile

#endif // RECORDFILE_H
