#ifndef FILESAFETY_H
#define FILESAFETY_H

#include "FileAccess.h"

#include <QString>
#include <QtGlobal>

// Who may change a file or folder, as the system says, for the warnings about installations that
// others can change. FileSafety_unix.cpp asks the POSIX owner and permission bits;
// FileSafety_qt.cpp serves systems without them (Windows), where nothing is known.
namespace FileSafety {

// What the framework's reader also learns of each file it reads: known when something is there
// and the system keeps owners and permission bits.
using Look = FileAccess::Ownership;

// The file or folder at the path, links followed, as a loader or a reader reaches it.
Look look(const QString &path);

// look for many paths, most of them in the folder of the one before: where the system allows it,
// that folder stays open and the next name in it is looked at relative to it, which spares the
// system a walk along the whole path. One for each thread.
class Looker
{
public:
    Looker() = default;
    Looker(const Looker &) = delete;
    Looker &operator=(const Looker &) = delete;
    ~Looker();

    Look look(const QString &path);

private:
    QByteArray folder; // in the file system's encoding
    int descriptor = -1;
};

// Whether the owner is the system's administrator, who may change anything anyway.
bool isAdministrator(qint64 owner);

// The owner's user name, or "uid N" when the system knows no name for it.
QString ownerName(qint64 owner);

} // namespace FileSafety

#endif // FILESAFETY_H
