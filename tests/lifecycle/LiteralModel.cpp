/*
 * Works out by plain list scans which bundles resolve, which versions are chosen and in what order
 * bundles start. The steps pass data on through the bundles: literalResolve sets their links and
 * states, literalSelect reads both to pick versions, and the ordering functions follow the
 * required links. Resolving therefore comes first, since classify passes over a bundle whose state
 * is not Resolved. literalOrder runs literalAcyclic itself before it counts, while
 * literalEmitReadyLevels works on counts made by its caller.
 */
#include "LiteralModel.h"

#include "Bundle.h"
#include "VersionPattern.h"
#include "VersionSelector.h"

#include <QMap>
#include <QPair>
#include <QVector>

#include <algorithm>

bool linkDependencies(Bundle *bundle, const QList<Bundle *> &candidates)
{
    // Copies, so that linking the bundle to itself cannot disturb the loops.
    const QVector<DependencySpec> wanted = bundle->getDependencies();
    const QList<Bundle *> pool = candidates;
    for (const DependencySpec &dependency : wanted) {
        Bundle *found = nullptr;
        for (Bundle *candidate : pool) {
            if (matchesDependency(candidate, dependency)) {
                found = candidate;
                break;
            }
        }
        if (!found)
            return false;
        bundle->linkTo(found, dependency.kind);
    }
    // A bundle without dependencies gets here with no link made and counts as linked.
    return true;
}

QList<Bundle *> literalResolve(const QList<Bundle *> &bundles)
{
    QList<Bundle *> failed;
    for (Bundle *bundle : QList<Bundle *>(bundles)) {
        // Candidates are taken from the whole list, so a bundle can be linked here to one that
        // fails later in this same loop; the second pass corrects its state.
        if (linkDependencies(bundle, bundles)) {
            bundle->setState(Resolved);
        } else {
            bundle->setState(Unresolved);
            failed.append(bundle);
        }
    }
    // The list grows while it is walked, which carries a failure along whole chains. If A depends
    // on B, B on C, and only C failed, the round for C appends B and the round for B appends A.
    for (int i = 0; i < failed.size(); ++i) {
        Bundle *failedBundle = failed.at(i);
        for (Bundle *bundle : QList<Bundle *>(bundles)) {
            if (bundle->getDependsOn().contains(failedBundle)) {
                bundle->setState(Unresolved);
                // Each bundle enters the list once; without this check two failed bundles that
                // depend on each other would keep the loop running for ever.
                if (!failed.contains(bundle))
                    failed.append(bundle);
            }
        }
    }
    QList<Bundle *> resolved;
    for (Bundle *bundle : QList<Bundle *>(bundles)) {
        if (bundle->getState() == Resolved)
            resolved.append(bundle);
    }
    return resolved;
}

void LiteralSelector::classify(Bundle *bundle, const QList<RecordEntry> &entries)
{
    if (bundle->getState() != Resolved)
        return;
    bool found = false;
    for (const RecordEntry &entry : entries) {
        // Lower case as QString::toLower of Qt 5 gives it, on Qt 6 too.
        if (lowerCase(entry.name) != lowerCase(bundle->getName()))
            continue;
        found = true;
        if (lowerCase(entry.version) == lowerCase(bundle->getVersion())) {
            selection.append(bundle);
            break;
        }
        // The scan goes on after this, so a bundle can land in both lists: with 1.0 and then 2.0
        // recorded, bundle 2.0 becomes a candidate at the first entry and is selected at the
        // second. In the reverse order it is only selected.
        if (majorNumber(bundle->getVersion()) >= majorNumber(entry.version)
            && !candidates.contains(bundle))
            candidates.append(bundle);
    }
    if (!found && !candidates.contains(bundle))
        candidates.append(bundle);
}

void LiteralSelector::gather(Bundle *bundle, const QList<Bundle *> &candidateList,
                             QList<Bundle *> &group)
{
    // Links are followed both ways, so a group holds what its members need as well as what needs
    // them. The caller puts the starting bundle into the group beforehand; the membership test
    // then ends the recursion on cycles.
    const QList<Bundle *> neighbours = bundle->getDependsOn() + bundle->getUsedBy();
    for (Bundle *neighbour : neighbours) {
        if (candidateList.contains(neighbour) && !group.contains(neighbour)) {
            group.append(neighbour);
            gather(neighbour, candidateList, group);
        }
    }
}

bool LiteralSelector::tryAccept(QList<Bundle *> &working, const QList<Bundle *> &group)
{
    for (Bundle *member : group) {
        for (Bundle *user : member->getUsedBy()) {
            if (!working.contains(user) && !group.contains(user))
                return false;
        }
    }
    // A member replaces a bundle of the same name only when its major number is higher: 2.x
    // replaces 1.x, but 1.3 leaves 1.2 in place and both stay.
    QList<Bundle *> replaced;
    for (Bundle *member : group) {
        if (!conflicts.contains(member->getName()))
            continue;
        for (Bundle *other : conflicts.value(member->getName())) {
            if (other == member || !working.contains(other))
                continue;
            if (majorNumber(member->getVersion()) > majorNumber(other->getVersion()))
                replaced.append(other);
            // Only the first other version found in the working selection is considered, whether
            // it is replaced or not.
            break;
        }
    }
    for (Bundle *old : replaced) {
        // This looks at every user of the old bundle, even one outside the working selection, so a
        // single user that is not replaced rejects the whole group.
        for (Bundle *user : old->getUsedBy()) {
            if (!replaced.contains(user))
                return false;
        }
    }
    // The working selection is touched only from here on, after both checks have passed.
    for (Bundle *old : replaced)
        working.removeOne(old);
    working.append(group);
    return true;
}

QList<Bundle *> literalSelect(const QString &recordPath, const QList<Bundle *> &resolved)
{
    const VersionSelector io(recordPath);
    // The entries have to be read before writeRecord replaces the file at the same path.
    const QList<RecordEntry> entries = io.readRecord(recordPath);
    LiteralSelector s;
    QMap<QString, QList<Bundle *>> nameGroups;
    for (Bundle *bundle : resolved)
        nameGroups[bundle->getName()].append(bundle);
    for (auto it = nameGroups.cbegin(); it != nameGroups.cend(); ++it) {
        if (it.value().size() >= 2)
            s.conflicts.insert(it.key(), it.value());
    }
    // When no name occurs twice there is nothing to choose: all resolved bundles are taken and the
    // entries play no part.
    if (s.conflicts.isEmpty()) {
        s.selection = resolved;
        io.writeRecord(recordPath, s.selection);
        return s.selection;
    }
    for (Bundle *bundle : resolved)
        s.classify(bundle, entries);

    QList<Bundle *> visited;
    QList<QList<Bundle *>> groups;
    for (Bundle *candidate : QList<Bundle *>(s.candidates)) {
        if (visited.contains(candidate))
            continue;
        QList<Bundle *> group { candidate };
        s.gather(candidate, s.candidates, group);
        groups.append(group);
        visited.append(group);
    }
    for (const QList<Bundle *> &group : groups) {
        // Each group is tried on the selection left by the groups accepted before it, so the order
        // of the groups can change the outcome.
        QList<Bundle *> working = s.selection;
        if (s.tryAccept(working, group))
            s.selection = working;
    }
    io.writeRecord(recordPath, s.selection);
    return s.selection;
}

bool literalAcyclic(const QList<Bundle *> &resolved)
{
    QList<Bundle *> dependents;
    QList<Bundle *> required;
    for (Bundle *bundle : resolved) {
        for (Bundle *target : bundle->getRequiredBundles()) {
            dependents.append(bundle);
            required.append(target);
        }
    }
    if (dependents.isEmpty())
        return true;
    // Strikes out links whose required bundle has no links of its own left. For A to B to C, the
    // link to C goes first and then the one to B; for A to B to A neither can go, and what remains
    // is a cycle.
    bool removed = true;
    while (removed) {
        removed = false;
        // Going backwards keeps the indexes still to be visited valid after a removal, and both
        // lists must lose the same index to stay paired.
        for (int i = dependents.size() - 1; i >= 0; --i) {
            if (!dependents.contains(required.at(i))) {
                dependents.removeAt(i);
                required.removeAt(i);
                removed = true;
            }
        }
    }
    return dependents.isEmpty();
}

namespace {

// Where a bundle stands within its level: its position, then its first place in the start list.
using LevelKey = QPair<qint32, int>;

LevelKey levelKey(Bundle *bundle, const QList<Bundle *> &start)
{
    return { bundle->getPosition(), int(start.indexOf(bundle)) };
}

void literalLevels(QMap<LevelKey, QPair<Bundle *, qint32>> &pendingCounts, QList<Bundle *> &result,
                   const QList<Bundle *> &start)
{
    if (pendingCounts.isEmpty())
        return;
    // The level is collected before any count changes, so a bundle freed by this level waits for
    // the next one.
    QList<Bundle *> ready;
    for (auto it = pendingCounts.cbegin(); it != pendingCounts.cend(); ++it) {
        if (it.value().second == 0)
            ready.append(it.value().first);
    }
    if (ready.isEmpty())
        return;
    for (Bundle *bundle : ready) {
        for (Bundle *user : bundle->getRequiredBy()) {
            // Without this test, operator[] would insert a new entry with a null bundle for a user
            // that is not being started.
            if (start.contains(user))
                pendingCounts[levelKey(user, start)].second -= 1;
        }
        result.append(bundle);
        pendingCounts.remove(levelKey(bundle, start));
    }
    literalLevels(pendingCounts, result, start);
}

} // namespace

QList<Bundle *> literalOrder(const QList<Bundle *> &resolved, const QList<Bundle *> &start)
{
    const QList<Bundle *> chosen = literalAcyclic(resolved) ? start : QList<Bundle *>();
    QMap<LevelKey, QPair<Bundle *, qint32>> pendingCounts;
    // The count includes required bundles outside the start list. If A requires B and C but only A
    // and B are started, A begins at 2, drops to 1 and is never emitted.
    for (Bundle *bundle : chosen)
        pendingCounts.insert(levelKey(bundle, chosen),
                             { bundle, qint32(bundle->getRequiredBundles().size()) });
    QList<Bundle *> result;
    literalLevels(pendingCounts, result, chosen);
    return result;
}

// Once the library's own level-by-level ordering over a map of counts; the indexed ordering
// replaced it, and it stays here as a second transcription of the rule.
void literalEmitReadyLevels(QMap<Bundle *, qint32> &pendingCounts, QList<Bundle *> &result,
                            const QList<Bundle *> &start)
{
    const auto byLevelKey = [&start](Bundle *left, Bundle *right) {
        return levelKey(left, start) < levelKey(right, start);
    };
    // The map is walked once for the first level; after that a bundle can only become ready
    // through a bundle of the level before, so each level is gathered from the links of that one.
    QVector<Bundle *> level;
    for (auto it = pendingCounts.cbegin(); it != pendingCounts.cend(); ++it) {
        if (it.value() == 0)
            level.append(it.key());
    }
    // The map is ordered by pointer, which says nothing about the start order, so each level has
    // to be sorted.
    std::sort(level.begin(), level.end(), byLevelKey);

    // Ends when no bundle is ready. Keys still in the map then require, directly or not, a
    // bundle that is not being started: they are left out of the result.
    while (!level.isEmpty()) {
        QVector<Bundle *> nextLevel;
        for (Bundle *ready : qAsConst(level)) {
            const QList<Bundle *> dependents = ready->getRequiredBy();
            for (Bundle *dependent : dependents) {
                // Bundles outside the map are not being started; their links do not count.
                const auto it = pendingCounts.find(dependent);
                // The count passes through zero once, so a dependent with several required bundles
                // joins the next level only at the last of them.
                if (it != pendingCounts.end() && --it.value() == 0)
                    nextLevel.append(dependent);
            }
            result.append(ready);
            pendingCounts.remove(ready);
        }
        std::sort(nextLevel.begin(), nextLevel.end(), byLevelKey);
        level.swap(nextLevel);
    }
}
