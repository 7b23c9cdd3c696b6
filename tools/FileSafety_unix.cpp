// FileSafety on POSIX systems: stat(2) and the user database.

#include "FileSafety.h"

#include <QFile>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace FileSafety {

namespace {

Look lookAt(int folder, const char *name)
{
    Look result;
    struct stat status;
    // Flags of 0 follow a symbolic link, so the owner and bits are those of its target.
    if (::fstatat(folder, name, &status, 0) != 0)
        return result;
    result.known = true;
    result.everyoneMayWrite = (status.st_mode & S_IWOTH) != 0;
    result.owner = qint64(status.st_uid);
    return result;
}

} // namespace

Look look(const QString &path)
{
    return lookAt(AT_FDCWD, QFile::encodeName(path).constData());
}

Looker::~Looker()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

Look Looker::look(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int slash = name.lastIndexOf('/');
    // Without a folder part to hold open, as in "name" or "/name", or with nothing after the last
    // slash, the whole path is looked up.
    if (slash <= 0 || slash + 1 == name.size())
        return lookAt(AT_FDCWD, name.constData());
    // For "/a/b/x" slash is 4, so the four bytes "/a/b" are compared with the held folder; the
    // same folder reuses its descriptor.
    if (folder.size() != slash
        || std::memcmp(folder.constData(), name.constData(), size_t(slash))) {
        if (descriptor >= 0)
            ::close(descriptor);
        // Kept even if the open below fails, so further names in this folder do not try to open it
        // again.
        folder = name.left(slash);
#ifdef O_PATH
        // O_PATH needs no read permission on the folder itself, while the O_RDONLY used elsewhere
        // does.
        descriptor = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
        descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    }
    // A folder that cannot be held open leaves the whole path to the system.
    if (descriptor < 0)
        return lookAt(AT_FDCWD, name.constData());
    return lookAt(descriptor, name.constData() + slash + 1);
}

bool isAdministrator(qint64 owner)
{
    return owner == 0;
}

QString ownerName(qint64 owner)
{
    // sysconf gives -1 when the system names no size, and the fallback is used then.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(suggested > 0 ? suggested : 16384));
    struct passwd entry;
    struct passwd *found = nullptr;
    // An unknown user is a result of 0 with found left null, so both are tested. The name lies in
    // buffer and is decoded into a QString before buffer goes away.
    if (::getpwuid_r(uid_t(owner), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_name)
        return QFile::decodeName(found->pw_name);
    return QStringLiteral("uid %1").arg(owner);
}

} // namespace FileSafety
