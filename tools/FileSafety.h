#ifndef FILESAFETY_H
#define FILESAFETY_H

#include <QString>
#include <QtGlobal>

// Who may change a file or folder, as the system says, for the warnings about installations that
// others can change. FileSafety_unix.cpp asks the POSIX owner and permission bits;
// FileSafety_qt.cpp serves systems without them (Windows), where nothing is known.
namespace FileSafety {

struct Look
{
    bool known = false; // something is there and the system keeps owners and permission bits
    bool everyoneMayWrite = false; // writable by every user of the machine
    qint64 owner = -1;
};

// The file or folder at the path, links followed, as a loader or a reader reaches it.
Look look(const QString &path);

// Whether the owner is the system's administrator, who may change anything anyway.
bool isAdministrator(qint64 owner);

// The owner's user name, or "uid N" when the system knows no name for it.
QString ownerName(qint64 owner);

} // namespace FileSafety

#endif // FILESAFETY_H
