#include "VersionSelector.h"

#include "Bundle.h"
#include "FlatTable.h"
#include "FoldedName.h"
#include "ParallelFor.h"
#include "RecordIndex.h"
#include "RecordReadAhead.h"
#include "SelectionAcceptance.h"
#include "SelectionIndexes.h"
#include "StartFacts.h"
#include "VersionPattern.h"

#include <QHash>
#include <QtAlgorithms>

#include <algorithm>

using namespace VersionSelection;

namespace {

// The work over every resolved bundle that touches each once, independently of the others, runs
// on several threads: one for each 8,192 bundles, at most 8, in runs of 1,024.
constexpr Threads::ThreadPolicy selectionThreads { 8192, 8 };
constexpr int bundlesPerRun = 1024;

// A text and its hash, made before the look-up.
struct HashedText
{
    const QString &text;
    quint64 hash;
};

struct HashedTextTraits
{
    static quint64 hash(const HashedText &key) { return key.hash; }
    static bool isEqual(const QString &stored, const HashedText &key) { return stored == key.text; }
};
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

// What the record decides for each resolved bundle: chosen from it, a candidate, or neither. The
// verdicts, a look-up of the folded name and version each, are worked out first, by id and on
// several threads (the index is only read); the lists are then made in list order.
void judgeByRecord(const ResolvedNames &read, const RecordIndex &record, StartFacts *facts,
                   std::vector<int> &chosen, std::vector<int> &candidateIds,
                   std::vector<char> &isCandidate)
{
    enum : quint8 { Chosen = 1, Candidate = 2 };
    std::vector<quint8> verdicts(read.names.size(), 0);
    Threads::forEachRun(
        int(verdicts.size()), bundlesPerRun, selectionThreads, [&](int begin, int end) {
            for (int id = begin; id < end; ++id) {
                if (read.states[size_t(id)] != Resolved)
                    continue;
                const RecordIndex::Verdict verdict
                    = record.classify(read.names[size_t(id)], read.versions[size_t(id)]);
                verdicts[size_t(id)]
                    = quint8((verdict.chosen ? Chosen : 0) | (verdict.candidate ? Candidate : 0));
            }
        });
    for (const int id : read.idAt) {
        if (read.states[size_t(id)] != Resolved)
            continue;
        const bool isChosen = verdicts[size_t(id)] & Chosen;
        const bool candidate = verdicts[size_t(id)] & Candidate;
        if (candidate && !isCandidate[size_t(id)]) {
            isCandidate[size_t(id)] = 1;
            candidateIds.push_back(id);
        }
        if (isChosen)
            chosen.push_back(id);
        if (facts && (isChosen || !candidate)) {
            if (BundleFacts *fact = facts->atPosition(read.positions[size_t(id)])) {
                fact->selection
                    = isChosen ? SelectionFact::FromRecord : SelectionFact::HigherMajorRecorded;
                fact->flags |= isChosen ? ChosenFromRecord : 0;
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

void VersionSelector::setRecordAhead(RecordReadAhead *reading)
{
    recordAhead = reading;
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
    // Each bundle's texts and numbers are fetched, and its name hashed, by place in the list, on
    // several threads: nearly every bundle is a cache miss. The places are then given ids in list
    // order; an id is never above its bundle's first place, so the data moves down in place.
    names.resize(size_t(count));
    versions.resize(size_t(count));
    states.resize(size_t(count));
    positions.resize(size_t(count));
    std::vector<quint64> nameHashes(static_cast<size_t>(count));
    Threads::forEachRun(count, bundlesPerRun, selectionThreads, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const Bundle *bundle = resolved.at(i);
            names[size_t(i)] = bundle->getName();
            versions[size_t(i)] = bundle->getVersion();
            states[size_t(i)] = bundle->getState();
            // Read while the bundle is at hand: the facts are written by position later.
            positions[size_t(i)] = bundle->getPosition();
            nameHashes[size_t(i)] = Containers::exactHash(names[size_t(i)]);
        }
    });

    FlatTable<HashedTextTraits> nameTable(count);
    const auto groupNameAt
        = [&](int group) -> const QString & { return names[size_t(groupFirstId[size_t(group)])]; };
    std::vector<int> groupOf; // by id
    std::vector<int> groupTail;
    for (int i = 0; i < count; ++i) {
        bool isNew = false;
        const int id = index.insert(resolved.at(i), isNew);
        idAt[size_t(i)] = id;
        if (isNew) {
            if (id != i) {
                names[size_t(id)] = std::move(names[size_t(i)]);
                versions[size_t(id)] = std::move(versions[size_t(i)]);
                states[size_t(id)] = states[size_t(i)];
                positions[size_t(id)] = positions[size_t(i)];
                nameHashes[size_t(id)] = nameHashes[size_t(i)];
            }
            const int newGroup = int(groupHead.size());
            const int group = nameTable.insert(
                HashedText { names[size_t(id)], nameHashes[size_t(id)] }, newGroup, groupNameAt);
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
    // Only a list that names a bundle twice leaves places without an id.
    const size_t ids = size_t(index.size());
    names.resize(ids);
    versions.resize(ids);
    states.resize(ids);
    positions.resize(ids);
}

QList<Bundle *> VersionSelector::selectBundles(const QList<Bundle *> &resolved)
{
    PreparedRecord record = recordAhead && recordAhead->path() == recordPath
            && recordAhead->keepsEntries() == keepsRecordEntries
        ? recordAhead->take(resolved.size())
        : RecordFile::prepareRecord(recordPath, resolved.size());
    if (keepsRecordEntries)
        keptEntries = record.entries;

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
    if (!record.indexed) {
        record.index = RecordIndex(record.entries);
        record.indexed = true;
    }
    judgeByRecord(read, record.index, facts, chosen, candidateIds, isCandidate);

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
