#include "VersionSelector.h"

#include "Bundle.h"
#include "FlatTable.h"
#include "FoldedName.h"
#include "SelectionAcceptance.h"
#include "SelectionIndexes.h"
#include "StartFacts.h"
#include "VersionPattern.h"

#include <QFileInfo>
#include <QHash>
#include <QtAlgorithms>

#include <algorithm>

namespace {

using Containers::exactHash;
using Containers::FlatTable;
using RecordFile::canWriteRecord;
using RecordFile::indentedRecord;
using RecordFile::saveRecord;

} // namespace

VersionSelector::VersionSelector(const QString &recordPath)
    : recordPath(recordPath)
{
}

VersionSelector::~VersionSelector() = default;

QString VersionSelector::getRecordPath() const
{
    return recordPath;
}

QList<Bundle *> VersionSelector::getSelection() const
{
    return selection;
}

QMap<QString, QList<Bundle *>> VersionSelector::getConflicts() const
{
    buildConflicts();
    return conflicts;
}

void VersionSelector::buildConflicts() const
{
    for (const PendingConflict &pending : pendingConflicts) {
        QList<Bundle *> members;
        members.reserve(pending.count);
        for (int k = 0; k < pending.count; ++k)
            members.append(conflictSource.at(conflictPositions[size_t(pending.first + k)]));
        conflicts.insert(pending.name, members);
    }
    pendingConflicts.clear();
    conflictPositions.clear();
    conflictSource.clear();
}

void VersionSelector::setFacts(StartFacts *startFacts)
{
    facts = startFacts;
}

void VersionSelector::setWritesRecord(bool writes)
{
    writesRecord = writes;
}

void VersionSelector::setKeepsRecordEntries(bool keeps)
{
    keepsRecordEntries = keeps;
}

RecordOutcome VersionSelector::getRecordOutcome() const
{
    return recordOutcome;
}

QList<RecordEntry> VersionSelector::takeRecordEntries()
{
    return std::move(keptEntries);
}

template<typename Name, typename Version>
void VersionSelector::saveChoice(int count, Name name, Version version)
{
    if (recordPath.isEmpty()) {
        recordOutcome = RecordOutcome::NoRecord;
    } else if (!writesRecord) {
        recordOutcome = RecordOutcome::ReadOnly;
    } else if (canWriteRecord(recordPath)) {
        recordOutcome = saveRecord(recordPath, indentedRecord(count, name, version))
            ? RecordOutcome::Written
            : RecordOutcome::NotWritten;
    } else {
        const QFileInfo info(recordPath);
        recordOutcome = info.exists() && !info.isDir() ? RecordOutcome::NotRegularFile
                                                       : RecordOutcome::NotWritten;
    }
}

QList<Bundle *> VersionSelector::selectBundles(const QList<Bundle *> &resolved)
{
    const QList<RecordEntry> entries = readRecord(recordPath);
    if (keepsRecordEntries)
        keptEntries = entries;

    // Each bundle's name and version are read once. The name groups are chains through the
    // positions of `resolved`, found through a table of the distinct names.
    const int count = resolved.size();
    BundleIndex index(count);
    std::vector<int> idAt(static_cast<size_t>(count));
    std::vector<QString> names;
    std::vector<QString> versions;
    std::vector<qint32> states;
    names.reserve(static_cast<size_t>(count));
    versions.reserve(static_cast<size_t>(count));
    states.reserve(static_cast<size_t>(count));
    std::vector<qint32> positions;
    positions.reserve(static_cast<size_t>(count));
    FlatTable nameTable(count);
    std::vector<int> groupOf; // by id
    std::vector<int> groupFirstId;
    std::vector<int> groupHead;
    std::vector<int> groupTail;
    std::vector<int> groupSize;
    std::vector<int> nextInGroup(size_t(count), -1);
    bool anyConflict = false;
    for (int i = 0; i < count; ++i) {
        Bundle *bundle = resolved.at(i);
        bool isNew = false;
        const int id = index.insert(bundle, isNew);
        idAt[size_t(i)] = id;
        if (isNew) {
            names.push_back(bundle->getName());
            versions.push_back(bundle->getVersion());
            states.push_back(bundle->getState());
            // Read while the bundle is at hand: the facts are written by position later.
            positions.push_back(bundle->getPosition());
            const QString &name = names.back();
            const int newGroup = int(groupHead.size());
            const int group = nameTable.insert(exactHash(name), newGroup, [&](int handle) {
                return names[size_t(groupFirstId[size_t(handle)])] == name;
            });
            groupOf.push_back(group);
            if (group == newGroup) {
                groupFirstId.push_back(id);
                groupHead.push_back(i);
                groupTail.push_back(i);
                groupSize.push_back(1);
                continue;
            }
        }
        const int group = groupOf[size_t(id)];
        nextInGroup[size_t(groupTail[size_t(group)])] = i;
        groupTail[size_t(group)] = i;
        if (++groupSize[size_t(group)] == 2)
            anyConflict = true;
    }

    if (!anyConflict) {
        selection = resolved;
        if (facts) {
            for (const qint32 position : positions) {
                if (BundleFacts *fact = facts->atPosition(position))
                    fact->flags |= Chosen;
            }
        }
        saveChoice(
            count, [&](int i) -> const QString & { return names[size_t(idAt[size_t(i)])]; },
            [&](int i) -> const QString & { return versions[size_t(idAt[size_t(i)])]; });
        return selection;
    }

    // `conflicts` itself is built only when asked for: the selection needs the lists as ids.
    ConflictLists lists(index.size());
    conflictSource = resolved;
    for (size_t group = 0; group < groupHead.size(); ++group) {
        if (groupSize[group] < 2)
            continue;
        lists.startList();
        pendingConflicts.push_back({ names[size_t(groupFirstId[group])],
                                     int(conflictPositions.size()), groupSize[group] });
        for (int i = groupHead[group]; i >= 0; i = nextInGroup[size_t(i)]) {
            lists.add(idAt[size_t(i)]);
            conflictPositions.push_back(i);
        }
    }

    std::vector<int> chosen;
    std::vector<int> candidateIds;
    std::vector<char> isCandidate(size_t(index.size()), 0);
    {
        const RecordIndex record(entries);
        for (int i = 0; i < count; ++i) {
            const int id = idAt[size_t(i)];
            if (states[size_t(id)] != Resolved)
                continue;
            const RecordIndex::Verdict verdict
                = record.classify(names[size_t(id)], versions[size_t(id)]);
            if (verdict.candidate && !isCandidate[size_t(id)]) {
                isCandidate[size_t(id)] = 1;
                candidateIds.push_back(id);
            }
            if (verdict.chosen)
                chosen.push_back(id);
            if (facts && (verdict.chosen || !verdict.candidate)) {
                if (BundleFacts *fact = facts->atPosition(positions[size_t(id)])) {
                    fact->selection = verdict.chosen ? SelectionFact::FromRecord
                                                     : SelectionFact::HigherMajorRecorded;
                    fact->flags |= verdict.chosen ? ChosenFromRecord : 0;
                }
            }
        }
    }
    for (int id : chosen)
        selection.append(index.bundle(id));

    // Groups are stored one after another; a bundle's mark is the number of its group, so a
    // marked bundle has been visited.
    std::vector<int> groupMembers;
    std::vector<int> groupBegin;
    std::vector<int> marks(size_t(index.size()), 0);
    for (int candidate : candidateIds) {
        if (marks[size_t(candidate)] != 0)
            continue;
        const int mark = int(groupBegin.size()) + 1;
        groupBegin.push_back(int(groupMembers.size()));
        marks[size_t(candidate)] = mark;
        groupMembers.push_back(candidate);
        gatherIndexed(index, isCandidate, candidate, marks, mark, groupMembers);
    }
    groupBegin.push_back(int(groupMembers.size()));

    // A refused group leaves its working copy untouched, so trying every group on one shared
    // working selection gives what copying the selection for each group would.
    WorkingSelection working(lists, index.size());
    for (int id : chosen)
        working.append(id);
    Acceptance acceptance(index, working, positions);
    for (size_t g = 0; g + 1 < groupBegin.size(); ++g)
        acceptance.tryAccept(groupMembers.data() + groupBegin[g], groupBegin[g + 1] - groupBegin[g],
                             facts);
    selection = working.toList(index);

    std::vector<int> finalIds;
    finalIds.reserve(size_t(selection.size()));
    working.forEach([&](int id) { finalIds.push_back(id); });
    if (facts) {
        for (const int id : finalIds) {
            if (BundleFacts *fact = facts->atPosition(positions[size_t(id)]))
                fact->flags |= Chosen;
        }
    }
    saveChoice(
        int(finalIds.size()),
        [&](int i) -> const QString & { return names[size_t(finalIds[size_t(i)])]; },
        [&](int i) -> const QString & { return versions[size_t(finalIds[size_t(i)])]; });
    return selection;
}

void VersionSelector::gatherIndexed(const BundleIndex &index, const std::vector<char> &isCandidate,
                                    int first, std::vector<int> &marks, int mark,
                                    std::vector<int> &group) const
{
    // One frame per bundle being expanded, holding the neighbour lists as they were when the
    // bundle was reached and the next neighbour to look at: the order of a recursive walk.
    struct Frame
    {
        QList<Bundle *> dependsOn;
        QList<Bundle *> usedBy;
        int next;
    };
    std::vector<Frame> stack;
    Bundle *start = index.bundle(first);
    stack.push_back({ start->getDependsOn(), start->getUsedBy(), 0 });
    while (!stack.empty()) {
        Frame &top = stack.back();
        const int dependsCount = top.dependsOn.size();
        if (top.next >= dependsCount + top.usedBy.size()) {
            stack.pop_back();
            continue;
        }
        const int i = top.next++;
        Bundle *neighbour
            = i < dependsCount ? top.dependsOn.at(i) : top.usedBy.at(i - dependsCount);
        const int id = index.find(neighbour);
        if (id < 0 || !isCandidate[size_t(id)] || marks[size_t(id)] == mark)
            continue;
        marks[size_t(id)] = mark;
        group.push_back(id);
        stack.push_back({ neighbour->getDependsOn(), neighbour->getUsedBy(), 0 });
    }
}

// ---------------------------------------------------------------------------------------------
// Selection record file

QList<RecordEntry> VersionSelector::readRecord(const QString &path) const
{
    return RecordFile::readRecord(path);
}

void VersionSelector::writeRecord(const QString &path, const QList<Bundle *> &bundles) const
{
    if (!canWriteRecord(path))
        return;
    saveRecord(path,
               indentedRecord(
                   bundles.size(), [&](int i) { return bundles.at(i)->getName(); },
                   [&](int i) { return bundles.at(i)->getVersion(); }));
}
