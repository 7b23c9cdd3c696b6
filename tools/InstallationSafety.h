#ifndef INSTALLATIONSAFETY_H
#define INSTALLATIONSAFETY_H

#include "FileAccess.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Who besides the owner of an installation could change what its start loads. An installation
// is a bundle folder given to the framework; its owner is the owner of that folder. Looked at
// are the folders from it down to each manifest, each manifest and each library file a start
// would load for it: one that every user may write, or that belongs to another user than the
// installation's owner (the administrator excepted, who may change anything anyway), is named.
// Only where the system keeps owners and permission bits (see FileSafety).
class InstallationSafety
{
public:
    // One manifest of the installation: its path, its "LoadDLL" entries, of which a start loads
    // the first `loaded`, and who may change it where the reader has said so already (unknown:
    // the file is looked at).
    struct Manifest
    {
        QString path;
        QStringList libraries;
        int loaded = 0;
        FileAccess::Ownership file;
    };

    struct Findings
    {
        QStringList folderWarnings; // each folder once, in the order the manifests reach them
        QVector<QStringList> byManifest; // the manifest's and its libraries' warnings, by index
    };

    // roots: the bundle folders given, as given.
    explicit InstallationSafety(const QStringList &roots);

    // The files are looked at on several threads; each distinct folder and library once.
    Findings check(const QVector<Manifest> &manifests) const;

private:
    QStringList roots; // absolute, without a trailing separator
};

#endif // INSTALLATIONSAFETY_H
