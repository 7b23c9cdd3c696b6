// The portable route of FileAccess: what Qt offers, for systems without the POSIX calls.

#include "FileAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <memory>

namespace FileAccess {

namespace {

qint64 readFromFile(void *file, char *data, qint64 wanted)
{
    return static_cast<QFile *>(file)->read(data, wanted);
}

// Chunks of the comparison below: few reads for a large record, little memory for any.
constexpr qint64 comparedChunkSize = 64 * 1024;

// The write below is in text mode, which on Windows puts a carriage return before each line feed;
// the file is compared with what that write would leave on disk.
#ifdef Q_OS_WIN
constexpr bool textAddsCarriageReturns = true;
#else
constexpr bool textAddsCarriageReturns = false;
#endif

qint64 sizeOnDisk(const QByteArray &bytes)
{
    return bytes.size() + (textAddsCarriageReturns ? bytes.count('\n') : 0);
}

// The bytes as the text-mode write puts them on disk, matched against what the file gives a
// chunk at a time, without writing that form out in memory.
class DiskForm
{
public:
    explicit DiskForm(const QByteArray &bytes)
        : next(bytes.constData())
        , end(bytes.constData() + bytes.size())
    {
    }

    // Whether the chunk is the next part of the disk form.
    bool matches(const char *chunk, qint64 size)
    {
        while (size > 0) {
            if (next == end)
                return false;
            // No further than the chunk reaches: a long text without line breaks is searched once.
            const qint64 span = std::min<qint64>(size, end - next);
            const char *lineFeed = textAddsCarriageReturns
                ? static_cast<const char *>(std::memchr(next, '\n', size_t(span)))
                : nullptr;
            if (lineFeed == next) {
                // A carriage return first, then the line feed itself.
                if (*chunk != (returnMatched ? '\n' : '\r'))
                    return false;
                next += returnMatched ? 1 : 0;
                returnMatched = !returnMatched;
                ++chunk;
                --size;
                continue;
            }
            const qint64 run = lineFeed ? lineFeed - next : span;
            if (std::memcmp(chunk, next, size_t(run)) != 0)
                return false;
            chunk += run;
            next += run;
            size -= run;
        }
        return true;
    }

private:
    const char *next;
    const char *end;
    bool returnMatched = false; // the carriage return before the line feed at `next`
};

// Whether the regular file at the path already holds the bytes as the write would leave them,
// `size` of them on disk. The size of the open file decides first; the bytes are then read a
// chunk at a time, so a large record is never held twice.
bool alreadyHolds(const QString &path, const QByteArray &bytes, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.size() != size)
        return false;
    std::unique_ptr<char[]> chunk(new char[size_t(comparedChunkSize)]);
    DiskForm form(bytes);
    qint64 compared = 0;
    for (;;) {
        const qint64 got = file.read(chunk.get(), comparedChunkSize);
        if (got < 0 || got > size - compared || !form.matches(chunk.get(), got))
            return false;
        compared += got;
        // A regular file gives fewer bytes than asked for only at its end.
        if (got < comparedChunkSize)
            return compared == size;
    }
}

} // namespace

// No owners and permission bits here: ownership stays unknown.
ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes, Ownership *)
{
    bytes.clear();
    // QFile warns when asked to open an empty name.
    if (path.isEmpty())
        return ReadOutcome::Missing;
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.size() > maximumSize
        || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // Only a failure costs a second look at the path.
        return QFileInfo::exists(path) ? ReadOutcome::Unopenable : ReadOutcome::Missing;
    }
    return readBounded(info.size(), maximumSize, bytes, readFromFile, &file);
}

FolderReader::~FolderReader() = default;

// Qt opens every file by its whole path.
ReadOutcome FolderReader::read(const QString &path, qint64 maximumSize, QByteArray &bytes,
                               Ownership *ownership)
{
    return readRegularFile(path, maximumSize, bytes, ownership);
}

// QSaveFile writes a temporary file beside the final one and renames it into place. commit()
// alone can miss a failed final flush, hence the explicit flush.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    // The same bytes again: nothing is written, so each start does not wear flash storage for
    // nothing. Only where the save file would go on to write: a file it may not write fails
    // there as before.
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        const qint64 size = sizeOnDisk(bytes);
        if (info.isFile() && info.isWritable() && info.size() == size
            && alreadyHolds(path, bytes, size))
            return true;
    }
    QSaveFile file(path);
    // Text: the line breaks the platform expects.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

void setFolderSyncObserver(FolderSyncObserver)
{
    // No folder is synchronised here, so there is nothing to observe.
}

} // namespace FileAccess
