#ifndef STARTFACTS_H
#define STARTFACTS_H

#include "Bundle.h"
#include "FileAccess.h"
#include "ForeignCalls.h"
#include "LibraryLoadCache.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

// What resolution decided about a bundle.
enum class ResolutionFact : quint8 {
    None = 0,
    // A dependency found no bundle; cause: its place in the manifest's dependencies, the first
    // that failed (the ones before it are linked).
    MissingDependency,
    // It uses an unresolved bundle; cause: that bundle's position, the one through which the
    // failure reached it first.
    ThroughUnresolved
};

// What version selection decided about a bundle. None: its name is installed once among the
// resolved bundles, so it was chosen without a decision.
enum class SelectionFact : quint8 {
    None = 0,
    FromRecord, // the record names its version
    InGroup, // chosen with its candidate group
    // Left out: the chosen bundle of its name with a higher major replaced it; cause: that one.
    Replaced,
    // Left out: its group was refused since a member is used by a bundle that is neither chosen
    // nor in the group; cause: the member, other: the user. SoleMember when the group is the
    // bundle alone.
    RefusedForUser,
    // Left out: its group was refused since a bundle it would replace is used by a bundle outside
    // the replaced ones; cause: the replaced bundle, other: its user.
    RefusedForReplaced,
    HigherMajorRecorded // left out: the record keeps its name only with higher major numbers
};

// What ordering decided about a chosen or resolved bundle.
enum class OrderingFact : quint8 {
    None = 0,
    // On a cycle of Required links among the resolved bundles; cause: the number of its strongly
    // connected component, the same for every bundle of one cycle.
    InCycle,
    // Left out of the order: it requires a bundle that selection did not choose; cause: that one.
    RequiresUnchosen,
    // Left out of the order: it requires a bundle left out; cause: that one, the first through
    // which it was reached.
    RequiresLeftOut
};

enum BundleFactFlag : quint8 {
    ChosenFromRecord = 1, // set when the record named it, even if it was replaced later
    SoleMember = 2, // its candidate group held it alone
    Chosen = 4, // in what version selection chose, whatever the decisions on the way
    NameShared = 8 // another resolved bundle carries exactly its name
};

// Why one bundle ended as it did, as codes and positions (places in the start's manifest list),
// never text: recording is a few stores per bundle. A bundle is in the hands of one stage at a
// time that has something to say about it, so the stages share the two positions: resolution
// for an unresolved bundle, selection for one it left out, ordering for a chosen one.
struct BundleFacts
{
    ResolutionFact resolution = ResolutionFact::None;
    SelectionFact selection = SelectionFact::None;
    OrderingFact ordering = OrderingFact::None;
    quint8 flags = 0;
    qint32 cause = -1;
    qint32 other = -1;
};

// A manifest whose file the start could not read, and why: the only fact about an invalid
// manifest that its file, read again, may no longer tell (a shortage of descriptors is over by
// then, an endless file looks like any other).
struct UnreadManifest
{
    qint32 position = -1;
    FileAccess::ReadFailure failure;
};

// What became of one registration or removal in the registry while activators ran, and whose
// activator made it (as a CallSite names it). Kept beside the bundles' facts, like the texts of
// failed loads: a name is text, and only bundles that publish services have any.
struct ServiceFact
{
    QString name;
    RegistryEvent event = RegistryEvent::Registered;
    qint32 position = -1; // the registering bundle's, -1 for a host activator
    qint32 hostActivator = -1;
};

// What activation found out besides the bundles' states.
struct Activation
{
    QVector<LoadFailure> loadFailures; // in loading order
    QVector<CallFailure> callFailures; // calls into bundle or host code that threw, in order
    QVector<ServiceFact> services; // in the order they were made
};

// The facts of one start, one entry per manifest path, invalid manifests included.
class StartFacts
{
public:
    // Room for this many manifests; the facts already recorded stay.
    void resize(int manifests) { facts.resize(size_t(qMax(manifests, 0))); }
    int size() const { return int(facts.size()); }
    const BundleFacts &at(int position) const { return facts[size_t(position)]; }

    // The entry at a position, or null for one outside (-1: a bundle no start read).
    BundleFacts *atPosition(qint32 position)
    {
        return position >= 0 && size_t(position) < facts.size() ? &facts[size_t(position)]
                                                                : nullptr;
    }

    // The entry of a bundle read by this start, or null for one it did not read (built by hand,
    // or read by another start).
    BundleFacts *of(const Bundle *bundle)
    {
        const qint32 position = bundle->getPosition();
        return position >= 0 && size_t(position) < facts.size() ? &facts[size_t(position)]
                                                                : nullptr;
    }

    // The bundles whose library failed to load, in loading order.
    const QVector<LoadFailure> &loadFailures() const { return activation.loadFailures; }
    // The calls into bundle and host code that threw, in the order they were made.
    const QVector<CallFailure> &callFailures() const { return activation.callFailures; }
    // The registrations and removals made while activators ran, in order.
    const QVector<ServiceFact> &services() const { return activation.services; }
    void addActivation(const Activation &more)
    {
        activation.loadFailures += more.loadFailures;
        activation.callFailures += more.callFailures;
        activation.services += more.services;
    }

    // What a dry run expects activation to meet, in start order.
    const QVector<LoadPrediction> &predictions() const { return predicted; }
    void addPredictions(const QVector<LoadPrediction> &more) { predicted += more; }

    // Why the file of the manifest at the position could not be read, or null when it was read
    // (or not there). The manifests come in position order.
    const FileAccess::ReadFailure *readFailureAt(qint32 position) const
    {
        const auto found = std::lower_bound(
            unread.cbegin(), unread.cend(), position,
            [](const UnreadManifest &manifest, qint32 at) { return manifest.position < at; });
        return found != unread.cend() && found->position == position ? &found->failure : nullptr;
    }
    void addUnreadManifests(const QVector<UnreadManifest> &more) { unread += more; }

private:
    std::vector<BundleFacts> facts;
    Activation activation;
    QVector<LoadPrediction> predicted;
    QVector<UnreadManifest> unread;
};

#endif // STARTFACTS_H
