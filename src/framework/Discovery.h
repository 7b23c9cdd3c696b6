#ifndef DISCOVERY_H
#define DISCOVERY_H

#include <QString>
#include <QStringList>
#include <QVector>

// Something under a bundle folder that discovery could not look at. The framework says nothing
// about these; a tool tells the user.
enum class SkipReason : quint8 {
    NameNotRepresentable, // a name that is not valid in the file system's encoding: Qt's file
                          // functions cannot name it
    PathTooLong, // longer than the system allows for a path or a name
    Unlistable // a folder whose entries cannot be read
};

struct SkippedEntry
{
    QString path; // as far as Qt can spell it
    SkipReason reason;
    qint32 error = 0; // Unlistable: the system's error code, 0 where the platform gives none
};

// The first stage of a start: every manifest under the folders, and what was skipped.
struct Discovery
{
    QStringList manifestPaths; // absolute, in walk order
    QVector<SkippedEntry> skipped; // in walk order
};

// Whether discovery looks for what Qt's listings pass over. The framework itself says nothing
// about it, so its own start does not pay for the look.
enum class DiscoveryFacts { PathsOnly, WithSkipped };

namespace StartStage {
// Walks each folder depth first, as FrameWork::start does.
Discovery discover(const QStringList &folders, DiscoveryFacts facts = DiscoveryFacts::PathsOnly);
} // namespace StartStage

#endif // DISCOVERY_H
