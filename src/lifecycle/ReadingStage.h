#ifndef READINGSTAGE_H
#define READINGSTAGE_H

#include "ManifestReader.h"
#include "StartFacts.h"

#include <QList>
#include <QStringList>
#include <QVector>

class Bundle;

struct ReadBundles
{
    QList<Bundle *> valid; // Parsed, in manifest order
    QList<Bundle *> invalid; // every manifest that gave no valid bundle, in manifest order
    QVector<UnreadManifest> unread; // the manifests whose file could not be read, in order
    // When asked for: by the path's place in the list, what the reading learnt of each manifest
    // beside its bundle (the keys the reader does not take, who may change the file).
    QVector<ManifestNotes> notes;
};

namespace StartStage {
// Reads every manifest into a new bundle (the caller owns them all) whose position is
// firstPosition plus the path's place in the list; with keepNotes, keeps what the reading learns
// of each manifest beside its bundle.
ReadBundles read(const QStringList &manifestPaths, int firstPosition, bool keepNotes = false);
} // namespace StartStage

#endif // READINGSTAGE_H
