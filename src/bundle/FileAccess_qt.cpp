// The portable route of FileAccess: what Qt offers, for systems without the POSIX calls.

#include "FileAccess.h"

#include <QSaveFile>

namespace FileAccess {

// QSaveFile writes a temporary file beside the final one and renames it into place. commit()
// alone can miss a failed final flush, hence the explicit flush.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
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
