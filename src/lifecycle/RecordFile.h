#ifndef RECORDFILE_H
#define RECORDFILE_H

#include "FileWriting.h"
#include "LoadAhead.h"

#include <QByteArray>
#include <QList>
#include <QString>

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
// The same with another bound on the bytes read, such as recordBound; with `bytesRead`, how many
// bytes the file gave, or -1 when it was not read (a missing record and one that could not be
// opened both give no entries; only this tells them from an empty file).
QList<RecordEntry> readRecord(const QString &path, qint64 maximumSize, qint64 *bytesRead = nullptr);
// The bound for a start of this many resolved bundles: room for a record of each of them with the
// longest name and version a valid manifest holds, beyond the 64 MiB. A start writes at most one
// element per resolved bundle, so the next start over the same installation always reads back the
// record it wrote, however large.
qint64 recordBound(int bundles);

// The record's two keys, as its writer and both its readers spell them (macros, so that the
// writer's fixed texts around them stay literals).
#define KVX_RECORD_NAME_KEY "BundleName"
#define KVX_RECORD_VERSION_KEY "BundleVersion"

// One element of the record's text, as indentedRecord writes it.
void appendRecordElement(QByteArray &out, const QString &name, const QString &version, bool isLast);

// The text QJsonDocument::toJson(Indented) gives for an array of one {"BundleName",
// "BundleVersion"} object per element, written directly: building the JSON tree of a large
// selection costs more than the rest of the selection. name(i) and version(i) give the texts of
// element i.
template<typename Name, typename Version>
QByteArray indentedRecord(int count, Name name, Version version)
{
    QByteArray out;
    out.reserve(4 + count * 112);
    out.append("[\n");
    // The texts of a large selection lie all over memory: each block's are read ahead of its
    // writing, so that their cache misses overlap (LoadAhead.h).
    for (int begin = 0; begin < count; begin += Containers::blockSize) {
        const int end = qMin(count, begin + Containers::blockSize);
        quint32 sum = 0;
        for (int i = begin; i < end; ++i)
            sum += Containers::loadTextAhead(name(i)) + Containers::loadTextAhead(version(i));
        Containers::keepLoaded(sum);
        for (int i = begin; i < end; ++i)
            appendRecordElement(out, name(i), version(i), i + 1 == count);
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
