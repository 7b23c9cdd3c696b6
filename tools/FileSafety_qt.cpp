// FileSafety where the system keeps no POSIX owners and permission bits (Windows): nothing is
// known, so nothing is warned about.

#include "FileSafety.h"

namespace FileSafety {

Look look(const QString &)
{
    return Look();
}

Looker::~Looker() = default;

Look Looker::look(const QString &path)
{
    return FileSafety::look(path);
}

bool isAdministrator(qint64)
{
    return false;
}

QString ownerName(qint64 owner)
{
    return QStringLiteral("uid %1").arg(owner);
}

} // namespace FileSafety
