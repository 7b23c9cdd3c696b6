#include "VersionSelector.h"

#include "Bundle.h"
#include "FlatTable.h"
#include "FoldedName.h"
#include "SelectionAcceptance.h"
#include "SelectionIndexes.h"
#include "StartFacts.h"
#include "VersionPattern.h"

#include <QHash>
#include <QtAlgorithms>

#include <algorithm>

using namespace VersionSelection;

namespace {

using Containers::ExactTextTraits;
using Containers::FlatTable;
using RecordFile::indentedRecord;
using RecordFile::saveRecord;

// The conflict lists: one for each name that two or more of the resolved bundles carry, its
// bundles in list order. Facts, when given, note each of those bundles as sharing its name.
void noteConflicts(const ResolvedNames &read, ConflictLists &lists, StartFacts *facts)
{
    for (size_t group = 0; group < read.groupHead.size(); ++group) {
        if (read.groupSize[group] < 2)
            continue;
        lists.startList();
        for (int i = read.groupHead[group]; i >= 0; i = read.nextInGroup[size_t(i)]) {
            const int id = read.idAt[size_t(i)];
            lists.add(id);
            if (BundleFacts *fact = facts ? facts->atPosition(read.positions[size_t(id)]) : nullptr)
                fact->flags |= NameShared;
        }
    }
}

// What the record decides for each resolved bundle: chosen from it, a candidate, or neither.
void judgeByRecord(const ResolvedNames &read, const QList<RecordEntry> &entries, StartFacts *facts,
                   std::vector<int> &chosen, std::vector<int> &candidateIds,
                   std::vector<char> &isCandidate)
{
    const RecordIndex record(entries);
    for (const int id : read.idAt) {
        if (read.states[size_t(id)] != Resolved)
            continue;
        const RecordIndex::Verdict verdict
            = record.classify(read.names[size_t(id)], read.versions[size_t(id)]);
        if (verdict.candidate && !isCandidate[size_t(id)]) {
            isCandidate[size_t(id)] = 1;
            candidateIds.push_back(id);
        }
        if (verdict.chosen)
            chosen.push_back(id);
        if (facts && (verdict.chosen || !verdict.candidate)) {
            if (BundleFacts *fact = facts->atPosition(read.positions[size_t(id)])) {
                fact->selection = verdict.chosen ? SelectionFact::FromRecord
                                                 : SelectionFact::HigherMajorRecorded;
                fact->flags |= verdict.chosen ? ChosenFromRecord : 0;
            }
        }
    }
}

// Gathers the candidates connected through dependencies in either direction into `group`, in
// the order of a depth-first walk from `first`; every member gets `mark`.
void gatherIndexed(const BundleIndex &index, const std::vector<char> &isCandidate, int first,
                   std::vector<int> &marks, int mark, std::vector<int> &group);

// The candidate groups, stored one after another: groupBegin holds where each starts, and one
// more.
void gatherCandidateGroups(const BundleIndex &index, const std::vector<int> &candidateIds,
                           const std::vector<char> &isCandidate, std::vector<int> &groupMembers,
                           std::vector<int> &groupBegin)
{
    // A bundle's mark is the number of its group, so a marked bundle has been visited.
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
}

void gatherIndexed(const BundleIndex &index, const std::vector<char> &isCandidate, int first,
                   std::vector<int> &marks, int mark, std::vector<int> &group)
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

void VersionSelector::setRecordObserver(const FileAccess::WriteObserver *observer)
{
    recordObserver = observer;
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
    } else {
        switch (
            saveRecord(recordPath, indentedRecord(count, name, version), recordObserver).outcome) {
        case FileAccess::WriteOutcome::Written:
            recordOutcome = RecordOutcome::Written;
            break;
        case FileAccess::WriteOutcome::NotRegularFile:
            recordOutcome = RecordOutcome::NotRegularFile;
            break;
        default:
            recordOutcome = RecordOutcome::NotWritten;
            break;
        }
    }
}

ResolvedNames::ResolvedNames(const QList<Bundle *> &resolved)
    : index(resolved.size())
    , idAt(size_t(resolved.size()))
    , nextInGroup(size_t(resolved.size()), -1)
{
    const int count = resolved.size();
    names.reserve(size_t(count));
    versions.reserve(size_t(count));
    states.reserve(size_t(count));
    positions.reserve(size_t(count));
    FlatTable<ExactTextTraits> nameTable(count);
    const auto groupNameAt
        = [&](int group) -> const QString & { return names[size_t(groupFirstId[size_t(group)])]; };
    std::vector<int> groupOf; // by id
    std::vector<int> groupTail;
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
            const int group = nameTable.insert(name, newGroup, groupNameAt);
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
}

QList<Bundle *> VersionSelector::selectBundles(const QList<Bundle *> &resolved)
{
    const QList<RecordEntry> entries
        = RecordFile::readRecord(recordPath, RecordFile::recordBound(resolved.size()));
    if (keepsRecordEntries)
        keptEntries = entries;

    const ResolvedNames read(resolved);
    if (!read.anyConflict) {
        if (facts) {
            for (const qint32 position : read.positions) {
                if (BundleFacts *fact = facts->atPosition(position))
                    fact->flags |= Chosen;
            }
        }
        saveChoice(
            resolved.size(),
            [&](int i) -> const QString & { return read.names[size_t(read.idAt[size_t(i)])]; },
            [&](int i) -> const QString & { return read.versions[size_t(read.idAt[size_t(i)])]; });
        return resolved;
    }

    ConflictLists lists(read.index.size());
    noteConflicts(read, lists, facts);

    std::vector<int> chosen;
    std::vector<int> candidateIds;
    std::vector<char> isCandidate(size_t(read.index.size()), 0);
    judgeByRecord(read, entries, facts, chosen, candidateIds, isCandidate);

    // Groups are stored one after another: groupBegin holds where each starts, and one more.
    std::vector<int> groupMembers;
    std::vector<int> groupBegin;
    gatherCandidateGroups(read.index, candidateIds, isCandidate, groupMembers, groupBegin);

    // A refused group leaves its working copy untouched, so trying every group on one shared
    // working selection gives what copying the selection for each group would.
    WorkingSelection working(lists, read.index.size());
    for (int id : chosen)
        working.append(id);
    Acceptance acceptance(read.index, working, read.positions);
    for (size_t g = 0; g + 1 < groupBegin.size(); ++g)
        acceptance.tryAccept(groupMembers.data() + groupBegin[g], groupBegin[g + 1] - groupBegin[g],
                             facts);
    const QList<Bundle *> selection = working.toList(read.index);

    std::vector<int> finalIds;
    finalIds.reserve(size_t(selection.size()));
    working.forEach([&](int id) { finalIds.push_back(id); });
    if (facts) {
        for (const int id : finalIds) {
            if (BundleFacts *fact = facts->atPosition(read.positions[size_t(id)]))
                fact->flags |= Chosen;
        }
    }
    saveChoice(
        int(finalIds.size()),
        [&](int i) -> const QString & { return read.names[size_t(finalIds[size_t(i)])]; },
        [&](int i) -> const QString & { return read.versions[size_t(finalIds[size_t(i)])]; });
    return selection;
}

// ---------------------------------------------------------------------------------------------
// Selection record file

QList<RecordEntry> VersionSelector::readRecord(const QString &path) const
{
    return RecordFile::readRecord(path);
}

void VersionSelector::writeRecord(const QString &path, const QList<Bundle *> &bundles) const
{
    saveRecord(path,
               indentedRecord(
                   bundles.size(), [&](int i) { return bundles.at(i)->getName(); },
                   [&](int i) { return bundles.at(i)->getVersion(); }));
}
