#ifndef DISCOVERY_H
#define DISCOVERY_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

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

// What the walk tells as it goes, for a start that reads the manifests while they are found:
// each manifest path as it is found, in walk order, and, before a listing the walk must be able
// to trust (see Discovery.cpp), that the threads it does not know of are to end, since they may
// hold the descriptors and the memory the listing needs.
struct DiscoveryHooks
{
    std::function<void(const QString &path)> manifestFound;
    std::function<void()> stopOthers;
};

namespace StartStage {
// Walks each folder depth first, as FrameWork::start does; hooks, when given, are told as it goes.
Discovery discover(const QStringList &folders, DiscoveryFacts facts = DiscoveryFacts::PathsOnly,
                   const DiscoveryHooks *hooks = nullptr);
} // namespace StartStage

#endif // DISCOVERY_H
