#ifndef READINGSTAGE_H
#define READINGSTAGE_H

#include "ManifestReader.h"
#include "StartFacts.h"

#include <QList>
#include <QStringList>
#include <QVector>

#include <memory>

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

// Reads manifests on threads while their paths are still being found: the walk hands each path
// over as it finds it, in its order, and threads read them as they come, in runs of neighbouring
// paths. finish() reads what is left on the calling thread and gives exactly what
// StartStage::read gives for the same paths. The threads start as the paths come (one for each
// 128 found, at most 8) and never change a result: what they could not read, whatever the
// reason, is read again by finish() once they have ended, and only that read's failure counts.
class ManifestStream
{
public:
    explicit ManifestStream(bool keepNotes = false);
    ~ManifestStream();
    ManifestStream(const ManifestStream &) = delete;
    ManifestStream &operator=(const ManifestStream &) = delete;

    // The next path, in order.
    void add(const QString &path);

    // Ends the reading threads and starts no more, for a caller that needs every descriptor and
    // every byte the process may have (a listing that must be trusted); finish() reads the rest.
    void stopThreads();

    // Every path added, read: what StartStage::read(paths, firstPosition, keepNotes) gives. Once
    // only; the caller owns the bundles.
    ReadBundles finish(int firstPosition = 0);

private:
    struct Run;
    void publish();
    void startThreads();
    void addThreads(int count);
    void readRuns(bool helper) noexcept;

    struct Shared;
    std::unique_ptr<Shared> shared;
};

namespace StartStage {
// Reads every manifest into a new bundle (the caller owns them all) whose position is
// firstPosition plus the path's place in the list; with keepNotes, keeps what the reading learns
// of each manifest beside its bundle.
ReadBundles read(const QStringList &manifestPaths, int firstPosition, bool keepNotes = false);
} // namespace StartStage

#endif // READINGSTAGE_H
