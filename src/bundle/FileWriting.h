#ifndef FILEWRITING_H
#define FILEWRITING_H

#include "FileAccess.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// The writing of files, by the framework and by the kvx tool, in one place. FileWriting.cpp holds
// the portable part; FileWriting_unix.cpp, FileWriting_win.cpp and FileWriting_qt.cpp each
// implement the rest for their platforms.
namespace FileAccess {

// What became of writeFile.
enum class WriteOutcome {
    Written, // the file holds the bytes: replaced, created, or left alone as it held them already
    NotRegularFile, // a FIFO, a device or a socket stands at the path: left as it is
    Folder, // a folder stands at the path
    LinkRefused, // a link on the way belongs to neither the process's effective user nor root
    NoFolder, // a folder on the way does not exist, or is no folder
    Failed // the system refused: see error
};

struct WriteResult
{
    WriteOutcome outcome = WriteOutcome::Failed;
    int error = 0; // Failed: the system's error code, 0 where the platform gives none
    QString link; // LinkRefused: the link that was not followed

    bool written() const { return outcome == WriteOutcome::Written; }
};

// Told of steps of one writeFile as they happen, for whoever must see them at that moment (the
// tests of a write cut short, a benchmark counting replacements). What is not set is not called.
struct WriteObserver
{
    // The folder's path, each time the folder has been synchronised after the replacement.
    std::function<void(const QString &folder)> folderSynced;
    // The new file's path once it has its name beside the final one, just before it takes the
    // final one's place. (The Qt route names its new file out of sight: never called there.)
    std::function<void(const QString &temporary)> temporaryNamed;
};

// The one way a file of the framework or of the kvx tool is written: the record, the report page.
// The bytes become the whole file at the path; on failure the old file, if any, stays as it was.
// - Only a regular file is replaced (or a new one made): a FIFO, a device, a socket or a folder
//   at the path is left alone, so that a path such as /dev/null never becomes a file.
// - A symbolic link anywhere on the path (a folder on the way, the file itself, the links' own
//   targets) is followed only when the process's effective user or root owns it, which is
//   Linux's rule for links in folders others may write, applied everywhere: whoever may only
//   write some folder on the way cannot aim the write at a file of their choice. (The Qt route
//   cannot tell a link's owner on every system; it follows links as the system does.)
// - The bytes go to a new file beside the final one, which then takes its place, so a reader sees
//   the old file or the new one whole. Where the platform allows, the new file and then its
//   folder are synchronised, so a crash or a power loss leaves one of them too.
// - The new file's name cannot be guessed, so nobody can take it beforehand. On POSIX systems it
//   is locked while it exists, and what a writer killed at the wrong moment left beside the file
//   (its own user's regular file of that name, no link, not locked) is removed by the next write.
// - The bytes are written as they are given, on every platform.
// - A file that already holds exactly these bytes, as the write would leave them on disk, is not
//   written at all: it keeps its identity and time stamps, and nothing is flushed. The checks
//   above still come first, so skipping the write changes no outcome: a file the process may not
//   write fails even when its bytes are the same. A new file takes the old one's permissions.
// The observer, when given, is told of the steps above as they happen.
WriteResult writeFile(const QString &path, const QByteArray &bytes,
                      const WriteObserver *observer = nullptr);

// Whether the regular file open as `file`, of `size` bytes, holds exactly the bytes: readSome
// (FileAccess.h) reads it a chunk at a time from where it is, so a large file is never held twice.
// For writeFile's routes, which leave a file alone that already holds what they would write.
bool holdsBytes(ReadSome readSome, void *file, qint64 size, const QByteArray &bytes);

// The name of a new file beside the one named `name` (a file name, no folder), made by
// writeFile: the name (shortened where the whole would be too long for a file system), ".kvx-"
// and sixteen random hexadecimal digits.
QByteArray temporaryName(const QByteArray &name);

// What a folder entry is to writeFile writing the file named `name` beside it.
enum class TemporaryKind {
    None, // anything else
    // A name of temporaryName: its writer holds a lock on it (on Windows: keeps it open, shared
    // with no other writer) while it lives.
    Locked,
    Numbered // the older form name.kvx-PID-N, whose writer's process id is given
};
TemporaryKind temporaryKind(const QByteArray &entry, const QByteArray &name, qint64 *pid);

// The same for names that are UTF-16 text, as on Windows: the length is then counted in UTF-16
// units, and a name is matched without regard to case, as the file system matches it.
QString temporaryName(const QString &name);
TemporaryKind temporaryKind(const QString &entry, const QString &name, qint64 *pid);

} // namespace FileAccess

#endif // FILEWRITING_H
