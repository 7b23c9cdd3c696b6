#include "RecordFile.h"

#include "CaseFolding.h"
#include "FileAccess.h"
#include "JsonScanner.h"
#include "TextDecoding.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace RecordFile {

namespace {

const QString nameKey = QStringLiteral("BundleName");
const QString versionKey = QStringLiteral("BundleVersion");

// A record holds one short element per started bundle. Larger files (by the bytes they give, not
// the size they report), and anything but a regular file, count as files that cannot be read: the
// record may not stall the start or exhaust its memory.
const qint64 maximumRecordSize = 64 * 1024 * 1024;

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
                if (!escaped && member == QLatin1String("BundleName")) {
                    // The parser keeps the last of repeated keys; such a text is left to it.
                    if (nameSeen)
                        return false;
                    nameSeen = true;
                    entry.name = scanner.stringValue();
                } else if (!escaped && member == QLatin1String("BundleVersion")) {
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

// The JSON writer's form of a string that needs escaping: anything but printable ASCII, or the
// quotation mark or the backslash.
QByteArray escapedJsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    // The compact form of a one-string array is the string between "[" and "]".
    return array.mid(1, array.size() - 2);
}

// Writes text between quotation marks at `out`, which has room for its size plus two bytes, and
// returns the end; returns null when the text needs escaping. Four units at a time: a unit is
// plain when it is below 0x80, at least 0x20, not 0x7f and neither '"' nor '\\'.
char *writePlainString(char *out, const QString &text)
{
    const ushort *chars = reinterpret_cast<const ushort *>(text.constData());
    const int size = text.size();
    constexpr quint64 lanes = 0x0001000100010001ULL;
    constexpr quint64 bit7 = 0x0080008000800080ULL;
    *out++ = '"';
    int i = 0;
    for (; i + 4 <= size; i += 4) {
        const quint64 w = CaseFolding::loadUnits(chars + i, 4);
        if (w & CaseFolding::nonAsciiBits)
            return nullptr;
        // Each unit is below 0x80 here, so no sum below carries into the next unit.
        const quint64 control = ~(w + 0x60 * lanes) & bit7;
        const quint64 del = (w + lanes) & bit7;
        const quint64 quote = ~((w ^ ('"' * lanes)) + 0x7f * lanes) & bit7;
        const quint64 backslash = ~((w ^ ('\\' * lanes)) + 0x7f * lanes) & bit7;
        if (control | del | quote | backslash)
            return nullptr;
        const quint32 bytes = quint32((w & 0xff) | ((w >> 8) & 0xff00) | ((w >> 16) & 0xff0000)
                                      | ((w >> 24) & 0xff000000));
        std::memcpy(out, &bytes, 4);
        out += 4;
    }
    for (; i < size; ++i) {
        const ushort c = chars[i];
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
            return nullptr;
        *out++ = char(c);
    }
    *out++ = '"';
    return out;
}

// Whether a record may be written at the path: not empty, in a folder that exists, and naming a
// regular file or nothing. The save file would put a regular file in place of whatever stands at
// the path: a device such as /dev/null, given to keep no record, would be replaced.
bool canWriteRecord(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.isDir() || !info.absoluteDir().exists())
        return false;
    return !info.exists() || info.isFile();
}

// Replaces the file at the path with the document text and one more line break, atomically and,
// where the platform allows, durably, so a full disk, a crash or a power loss never leaves a
// truncated record. False when the record was not replaced.
bool saveRecord(const QString &path, QByteArray bytes)
{
    bytes.append('\n');
    // A text file, as the reader of any platform takes it.
    FileAccess::useTextLineBreaks(bytes);
    return FileAccess::replaceFile(path, bytes);
}

QList<RecordEntry> readRecord(const QString &path)
{
    QList<RecordEntry> entries;
    QByteArray bytes;
    if (FileAccess::readRegularFile(path, maximumRecordSize, bytes)
        != FileAccess::ReadOutcome::Read)
        return entries;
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
