#include "RecordFile.h"

#include "FileAccess.h"
#include "JsonScanner.h"
#include "JsonString.h"
#include "ManifestFormat.h"
#include "TextDecoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstddef>
#include <cstring>

namespace RecordFile {

namespace {

const QString nameKey = QStringLiteral(KVX_RECORD_NAME_KEY);
const QString versionKey = QStringLiteral(KVX_RECORD_VERSION_KEY);

// A record holds one short element per started bundle. Larger files (by the bytes they give, not
// the size they report), and anything but a regular file, count as files that cannot be read: the
// record may not stall the start or exhaust its memory.
const qint64 maximumRecordSize = 64 * 1024 * 1024;

// The most one element can take as the record writes it: the fixed text, the quotation marks, and
// each unit of the longest valid name and version escaped as \uXXXX, the longest form.
constexpr qint64 maximumEntrySize
    = 80 + 6 * (ManifestFormat::maximumNameSize + ManifestFormat::maximumVersionSize);

// The entries of a record text read with the scanner, exactly as the JSON document gives them;
// false when the text is beyond the scanner and must be read as a document.
bool scanRecord(const QByteArray &text, QList<RecordEntry> &entries)
{
    JsonScanner scanner(text.constData(), text.size());
    const int first = scanner.peek();
    if (first == -1)
        return true;
    if (first != '[') {
        // Whatever follows a visible character other than "[", the text holds no array.
        return first > 0x20 && first < 0x7f;
    }
    scanner.beginArray();
    const char *key = nullptr;
    int keySize = 0;
    bool escaped = false;
    while (scanner.nextElement()) {
        RecordEntry entry;
        if (scanner.peek() != '{') {
            scanner.skipValue();
        } else {
            scanner.beginObject();
            bool nameSeen = false, versionSeen = false;
            while (scanner.nextMember(key, keySize, escaped)) {
                // An escape stands for a character that neither key holds.
                const QLatin1String member(key, keySize);
                if (!escaped && member == QLatin1String(KVX_RECORD_NAME_KEY)) {
                    // The parser keeps the last of repeated keys; such a text is left to it.
                    if (nameSeen)
                        return false;
                    nameSeen = true;
                    entry.name = scanner.stringValue();
                } else if (!escaped && member == QLatin1String(KVX_RECORD_VERSION_KEY)) {
                    if (versionSeen)
                        return false;
                    versionSeen = true;
                    entry.version = scanner.stringValue();
                } else {
                    scanner.skipValue();
                }
            }
        }
        entries.append(entry);
    }
    return scanner.atEnd();
}

} // namespace

namespace {

template<size_t N> char *writeLiteral(char *out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

} // namespace

void appendRecordElement(QByteArray &out, const QString &name, const QString &version, bool isLast)
{
    static const char opening[] = "    {\n        \"" KVX_RECORD_NAME_KEY "\": ";
    static const char middle[] = ",\n        \"" KVX_RECORD_VERSION_KEY "\": ";
    static const char closing[] = "\n    },\n";
    static const char lastClosing[] = "\n    }\n";
    const int start = out.size();
    out.resize(start + 2 * (name.size() + version.size()) + int(sizeof(opening))
               + int(sizeof(middle)) + int(sizeof(closing)) + 4);
    char *write = writeLiteral(out.data() + start, opening);
    char *end = JsonString::writePrintable(write, name);
    if (end)
        end = JsonString::writePrintable(writeLiteral(end, middle), version);
    if (!end) {
        // Rare: a text beyond printable ASCII, which Qt's writer escapes its own way.
        out.resize(start);
        out.append(opening, int(sizeof(opening)) - 1);
        out.append(JsonString::qtForm(name));
        out.append(middle, int(sizeof(middle)) - 1);
        out.append(JsonString::qtForm(version));
        out.append(isLast ? lastClosing : closing);
        return;
    }
    end = isLast ? writeLiteral(end, lastClosing) : writeLiteral(end, closing);
    out.resize(int(end - out.constData()));
}

// Replaces the file at the path with the document text and one more line break, atomically and,
// where the platform allows, durably, so a full disk, a crash or a power loss never leaves a
// truncated record. A device such as /dev/null, given to keep no record, stays what it is.
FileAccess::WriteResult saveRecord(const QString &path, QByteArray bytes,
                                   const FileAccess::WriteObserver *observer)
{
    bytes.append('\n');
    // A text file, as the reader of any platform takes it.
    FileAccess::useTextLineBreaks(bytes);
    return FileAccess::writeFile(path, bytes, observer);
}

qint64 recordBound(int bundles)
{
    return maximumRecordSize + qMax(bundles, 0) * maximumEntrySize;
}

QList<RecordEntry> readRecord(const QString &path)
{
    return readRecord(path, maximumRecordSize);
}

QList<RecordEntry> readRecord(const QString &path, qint64 maximumSize, qint64 *bytesRead)
{
    QList<RecordEntry> entries;
    QByteArray bytes;
    if (bytesRead)
        *bytesRead = -1;
    if (FileAccess::readRegularFile(path, maximumSize, bytes) != FileAccess::ReadOutcome::Read)
        return entries;
    if (bytesRead)
        *bytesRead = bytes.size();
    FileAccess::dropCarriageReturns(bytes);
    // The scanner reads ASCII only, which decoding and encoding again would leave as it is.
    if (scanRecord(bytes, entries))
        return entries;
    entries.clear();

    // A leading byte-order mark is skipped, invalid sequences become replacement characters and
    // the text ends at a NUL byte.
    const QString text = utf8Text(bytes);

    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    entries.reserve(array.size());
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        entries.append({ object.value(nameKey).toString(), object.value(versionKey).toString() });
    }
    return entries;
}

} // namespace RecordFile
