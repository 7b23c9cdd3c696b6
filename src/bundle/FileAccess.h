#ifndef FILEACCESS_H
#define FILEACCESS_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// File operations of the framework that must not trust what the file system reports about a
// file, and the few that differ by platform. FileAccess.cpp holds the portable part;
// FileAccess_unix.cpp and FileAccess_qt.cpp each implement the rest for their platforms.
namespace FileAccess {

enum class ReadOutcome {
    Read, // the file was read whole
    Unopenable, // something stands at the path but was not read: see readRegularFile
    Missing // nothing stands at the path
};

// Who may change a file, as the system reported it for the file that was read: where it keeps
// owners and permission bits (POSIX), the owner and whether every user may write it; elsewhere
// nothing is known.
struct Ownership
{
    bool known = false;
    bool everyoneMayWrite = false;
    qint64 owner = -1;
};

// Reads the regular file at the path whole into bytes. Anything but a regular file (opening a
// FIFO blocks until someone writes to it, a device can be endless or act on being opened) is not
// even opened where the platform allows the look; it, a file that cannot be opened
// and a file that gives more than maximumSize bytes are Unopenable, and bytes is then empty. The
// bound holds for the bytes actually read, not for the size the file reports: files under /proc
// report a size of 0 and give data without end. With ownership, says who may change the file
// that was read (left unknown when it was not).
ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes,
                            Ownership *ownership = nullptr);

// readRegularFile for a reader of many files, most of them next to the one read before: where the
// platform allows it, the folder of the last file stays open and the next file of the same folder
// is opened relative to it, which spares the system a walk along the whole path for each file.
// The outcome is readRegularFile's for the same path. One reader for each thread.
class FolderReader
{
public:
    FolderReader() = default;
    FolderReader(const FolderReader &) = delete;
    FolderReader &operator=(const FolderReader &) = delete;
    ~FolderReader();

    ReadOutcome read(const QString &path, qint64 maximumSize, QByteArray &bytes,
                     Ownership *ownership = nullptr);

private:
    QByteArray folder; // in the file system's encoding
    int folderDescriptor = -1;
};

// The bounded reading that readRegularFile does once the file is open, shared by the platforms'
// routes: readSome(file, data, wanted) reads up to `wanted` bytes and returns how many it read,
// 0 at the end or -1 on failure. reportedSize is what the file system says the file holds.
using ReadSome = qint64 (*)(void *file, char *data, qint64 wanted);
ReadOutcome readBounded(qint64 reportedSize, qint64 maximumSize, QByteArray &bytes,
                        ReadSome readSome, void *file);

// Removes every carriage return, as a text-mode device does when it reads.
void dropCarriageReturns(QByteArray &bytes);

// Gives text the line breaks of the platform's text files: a carriage return before each line
// feed on Windows, the text as it is elsewhere. replaceFile writes bytes as they are given.
void useTextLineBreaks(QByteArray &bytes);

// Replaces the file at the path with the bytes, atomically: the bytes go to a new file beside the
// final one, which then takes its place, so a reader sees the old file or the new one whole.
// Where the platform allows it the replacement is durable (the file and its folder are
// synchronised) and a symbolic link at the path is followed only when the process's effective
// user owns it: otherwise someone who may only write the folder could make the framework
// overwrite any file the link points at. A file that already holds exactly these bytes, as the
// replacement would leave them on disk, is not written at all: it keeps its identity and its time
// stamps, and nothing is flushed or synchronised. The checks made before any write still come
// first and still decide, so skipping the write changes no outcome: a file the process may not
// write gives false even when its bytes are the same. False when the file was refused or could
// not be replaced; the old file then stays as it was.
bool replaceFile(const QString &path, const QByteArray &bytes);

// For tests: called with the folder's path each time replaceFile has synchronised a folder after
// the replacement. Null (the default) calls nothing. Not safe to change during a start.
using FolderSyncObserver = void (*)(const QString &folder);
void setFolderSyncObserver(FolderSyncObserver observer);

} // namespace FileAccess

#endif // FILEACCESS_H
