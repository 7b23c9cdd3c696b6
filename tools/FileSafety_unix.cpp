// FileSafety on POSIX systems: stat(2) and the user database.

#include "FileSafety.h"

#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace FileSafety {

Look look(const QString &path)
{
    Look result;
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return result;
    result.known = true;
    result.everyoneMayWrite = (status.st_mode & S_IWOTH) != 0;
    result.owner = qint64(status.st_uid);
    return result;
}

bool isAdministrator(qint64 owner)
{
    return owner == 0;
}

QString ownerName(qint64 owner)
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(suggested > 0 ? suggested : 16384));
    struct passwd entry;
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid_t(owner), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_name)
        return QFile::decodeName(found->pw_name);
    return QStringLiteral("uid %1").arg(owner);
}

} // namespace FileSafety
