#ifndef FILEACCESS_H
#define FILEACCESS_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The reading of files by the framework, which must not trust what the file system reports about
// a file; FileWriting.h has their writing. FileAccess.cpp holds the portable part;
// FileAccess_unix.cpp, FileAccess_win.cpp and FileAccess_qt.cpp each implement the rest for
// their platforms.
namespace FileAccess {

enum class ReadOutcome {
    Read, // the file was read whole
    Unopenable, // something stands at the path but was not read: see readRegularFile
    Missing // nothing stands at the path
};

// Why a read gave no bytes, for whoever explains it: the reader itself needs only the outcome.
struct ReadFailure
{
    enum Cause : quint8 {
        None, // the file was read
        Missing, // nothing stands at the path
        NotRegularFile, // a folder, a FIFO, a device or a socket
        TooLarge, // more bytes than the bound, by the bytes it gave
        CannotOpen, // the system refused to open it: see error
        CannotRead // the system refused a read: see error
    };
    Cause cause = None;
    // CannotOpen, CannotRead: the system's error code, 0 where the platform gives none.
    qint32 error = 0;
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
// report a size of 0 and give data without end. With `failure`, says why nothing was read; with
// `ownership`, who may change the file that was read (left unknown when it was not).
ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes,
                            ReadFailure *failure = nullptr, Ownership *ownership = nullptr);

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
                     ReadFailure *failure = nullptr, Ownership *ownership = nullptr);

private:
    QByteArray folder; // in the file system's encoding
    QByteArray name; // the path being read, in that encoding: its memory serves every path
    int folderDescriptor = -1;
};

// The bounded reading that readRegularFile does once the file is open, shared by the platforms'
// routes: readSome(file, data, wanted) reads up to `wanted` bytes and returns how many it read,
// 0 at the end or -1 on failure (errno then says why, where the platform sets it). reportedSize is
// what the file system says the file holds.
using ReadSome = qint64 (*)(void *file, char *data, qint64 wanted);
ReadOutcome readBounded(qint64 reportedSize, qint64 maximumSize, QByteArray &bytes,
                        ReadSome readSome, void *file, ReadFailure *failure = nullptr);

// Sets the failure, where one is asked for, and gives Unopenable or, for Missing, Missing.
ReadOutcome failed(ReadFailure *failure, ReadFailure::Cause cause, qint32 error = 0);

// Removes every carriage return, as a text-mode device does when it reads.
void dropCarriageReturns(QByteArray &bytes);

// Gives text the line breaks of the platform's text files: a carriage return before each line
// feed on Windows, the text as it is elsewhere. writeFile (FileWriting.h) writes bytes as they
// are given.
void useTextLineBreaks(QByteArray &bytes);

} // namespace FileAccess

#endif // FILEACCESS_H
