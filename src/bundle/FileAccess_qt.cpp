// The portable route of FileAccess: what Qt offers, for systems without the POSIX calls.

#include "FileAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace FileAccess {

namespace {

qint64 readFromFile(void *file, char *data, qint64 wanted)
{
    return static_cast<QFile *>(file)->read(data, wanted);
}

} // namespace

ReadOutcome readRegularFile(const QString &path, qint64 maximumSize, QByteArray &bytes)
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
