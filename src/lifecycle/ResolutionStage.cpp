#include "ResolutionStage.h"

#include "Bundle.h"
#include "FlatTable.h"
#include "FoldedName.h"
#include "LoadAhead.h"
#include "ParallelFor.h"
#include "VersionPattern.h"

#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Containers::FoldedName;
using Containers::FoldedNameTraits;
using Containers::FoldedUnits;

// Resolution takes the bundles in blocks whose data is loaded ahead of the work (LoadAhead.h).
using Containers::blockSize;
using Containers::FlatTable;
using Containers::keepLoaded;
using Containers::loadTextAhead;

// The bundles that can satisfy a dependency, found without scanning the whole list. For each
// lower-cased name it keeps the first bundle of that name, which is what the any-version pattern
// picks, and the first bundle of each major number, which is what every other pattern picks:
// "first in list order" survives because only the first of each key is stored.
//
// The layout is about cache misses: the name table's handles are places in one flat buffer of
// entries, each holding a name's first bundle, that bundle's major number and the name's folded
// characters, which is all that most lookups read. Only names installed under several major
// numbers have entries in the second table.
class CandidateIndex
{
    // These come first since the key accessors' return types are deduced, which needs their
    // bodies seen before the members below use them.

    // A name's first bundle of a major number other than that of its first bundle.
    struct OtherMajor
    {
        int entry;
        qint32 major;
        int candidate;
    };
    // The key of the second table: a name's entry and a major number.
    struct MajorKey
    {
        int entry;
        qint32 major;
    };
    struct MajorKeyTraits
    {
        static quint64 hash(const MajorKey &key)
        {
            return Containers::mixBits(quint64(quint32(key.entry)) << 32 | quint32(key.major));
        }
        static bool isEqual(const OtherMajor &stored, const MajorKey &key)
        {
            return stored.entry == key.entry && stored.major == key.major;
        }
    };
    // An entry: these three words, then the folded characters, two to a word.
    enum { firstField, firstMajorField, sizeField, headerWords };

    void appendEntry(int first, qint32 major, const FoldedName &name)
    {
        const int at = entries.size();
        entries.resize(at + headerWords + (name.size() + 1) / 2);
        entries[at + firstField] = quint32(first);
        entries[at + firstMajorField] = quint32(major);
        entries[at + sizeField] = quint32(name.size());
        std::memcpy(entries.data() + at + headerWords, name.units(),
                    size_t(name.size()) * sizeof(ushort));
    }

    // The folded name held by the entry at a handle of the name table.
    auto nameAt() const
    {
        return [this](int entry) {
            return FoldedUnits { reinterpret_cast<const ushort *>(entries.constData() + entry
                                                                  + headerWords),
                                 int(entries.at(entry + sizeField)) };
        };
    }

    auto majorAt() const
    {
        return [this](int other) -> const OtherMajor & { return otherMajors.at(other); };
    }

public:
    explicit CandidateIndex(const QList<Bundle *> &candidates)
        : nameTable(candidates.size())
    {
        const int count = candidates.size();
        entries.reserve(count * 8);
        QVector<FoldedName> keys(blockSize);
        qint32 majors[blockSize];
        for (int begin = 0; begin < count; begin += blockSize) {
            const int end = qMin(count, begin + blockSize);
            quint32 sum = 0;
            for (int i = end; i < qMin(count, end + blockSize); ++i)
                sum += quint32(candidates.at(i)->getState());
            for (int i = begin; i < end; ++i)
                sum += loadTextAhead(candidates.at(i)->nameRef())
                    + loadTextAhead(candidates.at(i)->versionRef());
            for (int i = begin; i < end; ++i) {
                keys[i - begin].assign(candidates.at(i)->nameRef());
                majors[i - begin] = majorNumber(candidates.at(i)->versionRef());
            }
            for (int i = begin; i < end; ++i)
                sum += loadAhead(keys.at(i - begin));
            keepLoaded(sum);

            for (int i = begin; i < end; ++i) {
                const FoldedName &key = keys.at(i - begin);
                const qint32 major = majors[i - begin];
                const int fresh = entries.size();
                const int entry = nameTable.insert(key, fresh, nameAt());
                if (entry == fresh)
                    appendEntry(i, major, key);
                else if (major != qint32(entries.at(entry + firstMajorField)))
                    otherMajors.append(OtherMajor { entry, major, i });
            }
        }
        // Sized for the other majors, known only now; the list order of `otherMajors` makes the
        // first bundle of each major the one kept.
        majorTable = FlatTable<MajorKeyTraits>(otherMajors.size());
        for (int other = 0; other < otherMajors.size(); ++other) {
            const OtherMajor &key = otherMajors.at(other);
            majorTable.insert(MajorKey { key.entry, key.major }, other, majorAt());
        }
    }

    // Reads the cell a lookup of the key starts at and the entry it holds, which is most often
    // the one the lookup settles on.
    quint32 loadAhead(const FoldedName &key) const
    {
        const int entry = nameTable.firstHandle(key);
        return entry < 0 ? 0u : entries.at(entry);
    }

    // The position of the first candidate that satisfies the dependency, or -1. The key is the
    // dependency's name, folded.
    int firstMatch(const FoldedName &key, const DependencySpec &dependency) const
    {
        const int entry = nameTable.find(key, nameAt());
        if (entry < 0)
            return -1;
        const int first = int(entries.at(entry + firstField));
        if (dependency.version == QLatin1String(anyVersionPattern))
            return first;
        const qint32 major = majorNumber(dependency.version);
        if (major == qint32(entries.at(entry + firstMajorField)))
            return first;
        const int other = majorTable.find(MajorKey { entry, major }, majorAt());
        return other < 0 ? -1 : otherMajors.at(other).candidate;
    }

private:
    FlatTable<FoldedNameTraits> nameTable;
    QVector<quint32> entries;
    QVector<OtherMajor> otherMajors;
    FlatTable<MajorKeyTraits> majorTable { 0 };
};

// The work over every bundle that touches each bundle alone (matching its dependencies, filling
// its own lists) runs on several threads: one for each 8,192 bundles, at most 8, in runs of 512.
// Each run writes only its own bundles and its own places of the shared arrays, so the threads
// cannot change a result.
constexpr Threads::ThreadPolicy resolutionThreads { 8192, 8 };
constexpr int bundlesPerRun = 512;

// The links one resolution makes, as positions in its bundle list: each bundle's in
// firstLink[i]..firstLink[i + 1], and the bundles that failed to match a dependency.
struct Links
{
    explicit Links(int count)
        : firstLink(count + 1, 0)
        , isFailed(count, 0)
    {
    }

    QVector<int> targets;
    QVector<qint32> kinds;
    QVector<int> firstLink;
    QVector<int> failed; // in the order they failed
    QVector<char> isFailed;
};

// Each bundle's dependencies matched, by place in one array of all the dependencies of all the
// bundles (bundle i's from firstWanted[i]), and how many of them, from the first, matched: a
// bundle links to the dependencies before its first unmatched one.
struct Matches
{
    std::vector<int> firstWanted;
    std::vector<int> match; // the position of the bundle that satisfies it, or -1
    std::vector<int> matched; // by bundle
};

Matches matchDependencies(const QList<Bundle *> &all, const CandidateIndex &index)
{
    const int count = all.size();
    Matches result;
    result.firstWanted.assign(size_t(count) + 1, 0);
    result.matched.assign(size_t(count), 0);
    Threads::forEachRun(count, bundlesPerRun, resolutionThreads, [&](int first, int last) {
        for (int i = first; i < last; ++i)
            result.firstWanted[size_t(i) + 1] = all.at(i)->dependenciesRef().size();
    });
    for (int i = 0; i < count; ++i)
        result.firstWanted[size_t(i) + 1] += result.firstWanted[size_t(i)];
    result.match.assign(size_t(result.firstWanted.back()), -1);

    Threads::forEachRun(count, bundlesPerRun, resolutionThreads, [&](int first, int last) {
        QVarLengthArray<const DependencySpec *, 4 * blockSize> wanted;
        QVector<FoldedName> keys;
        for (int begin = first; begin < last; begin += blockSize) {
            const int end = qMin(last, begin + blockSize);
            wanted.clear();
            for (int i = begin; i < end; ++i) {
                for (const DependencySpec &dependency : all.at(i)->dependenciesRef())
                    wanted.append(&dependency);
            }
            const int wantedCount = wanted.size();
            if (keys.size() < wantedCount)
                keys.resize(wantedCount);
            quint32 sum = 0;
            for (int w = 0; w < wantedCount; ++w)
                sum += loadTextAhead(wanted[w]->name) + loadTextAhead(wanted[w]->version);
            for (int w = 0; w < wantedCount; ++w)
                keys[w].assign(wanted[w]->name);
            for (int w = 0; w < wantedCount; ++w)
                sum += index.loadAhead(keys.at(w));
            keepLoaded(sum);
            int *match = result.match.data() + result.firstWanted[size_t(begin)];
            for (int w = 0; w < wantedCount; ++w)
                match[w] = index.firstMatch(keys.at(w), *wanted[w]);
            for (int i = begin; i < end; ++i) {
                const int from = result.firstWanted[size_t(i)];
                const int to = result.firstWanted[size_t(i) + 1];
                int k = from;
                while (k < to && result.match[size_t(k)] >= 0)
                    ++k;
                result.matched[size_t(i)] = k - from;
            }
        }
    });
    return result;
}

// Matches every bundle's dependencies and fills its own lists, each allocated at its final size;
// a bundle with a dependency nothing satisfies fails here.
void linkDependencies(const QList<Bundle *> &all, const CandidateIndex &index, Links &links,
                      StartFacts *facts)
{
    const int count = all.size();
    const Matches matches = matchDependencies(all, index);
    for (int i = 0; i < count; ++i)
        links.firstLink[i + 1] = links.firstLink[i] + matches.matched[size_t(i)];
    links.targets.resize(links.firstLink[count]);
    links.kinds.resize(links.firstLink[count]);

    Threads::forEachRun(count, bundlesPerRun, resolutionThreads, [&](int first, int last) {
        // Only the allocations can fail, and they come first: a run done again after one failed
        // finds each list reserved as before and nothing appended yet.
        for (int i = first; i < last; ++i) {
            const QVector<DependencySpec> &dependencies = all.at(i)->dependenciesRef();
            const int linked = matches.matched[size_t(i)];
            int required = 0;
            for (int k = 0; k < linked; ++k)
                required += dependencies.at(k).kind == Required ? 1 : 0;
            all.at(i)->reserveDependencies(linked, required);
        }
        for (int i = first; i < last; ++i) {
            Bundle *bundle = all.at(i);
            const QVector<DependencySpec> &dependencies = bundle->dependenciesRef();
            const int from = matches.firstWanted[size_t(i)];
            const int linked = matches.matched[size_t(i)];
            const int at = links.firstLink.at(i);
            for (int k = 0; k < linked; ++k) {
                const int target = matches.match[size_t(from + k)];
                const qint32 kind = dependencies.at(k).kind;
                links.targets[at + k] = target;
                links.kinds[at + k] = kind;
                bundle->appendDependency(all.at(target), kind);
            }
            const bool satisfied = linked == dependencies.size();
            bundle->setState(satisfied ? Resolved : Unresolved);
            if (satisfied)
                continue;
            links.isFailed[i] = 1;
            if (BundleFacts *fact = facts ? facts->of(bundle) : nullptr) {
                fact->resolution = ResolutionFact::MissingDependency;
                fact->cause = linked;
            }
        }
    });
    for (int i = 0; i < count; ++i) {
        if (links.isFailed.at(i))
            links.failed.append(i);
    }
}

// Fills the users lists of the bundles linked to, each in link order (which is list order).
// Returns where each bundle's users start in `users`, one more at the end.
QVector<int> linkUsers(const QList<Bundle *> &all, const Links &links, QVector<int> &users)
{
    const int count = all.size();
    const int linkCount = links.targets.size();
    QVector<int> firstUser(count + 1, 0);
    for (int k = 0; k < linkCount; ++k)
        ++firstUser[links.targets.at(k) + 1];
    for (int i = 0; i < count; ++i)
        firstUser[i + 1] += firstUser[i];
    users.resize(linkCount);
    QVector<qint32> userKinds(linkCount);
    {
        QVector<int> fill = firstUser;
        for (int i = 0; i < count; ++i) {
            for (int k = links.firstLink.at(i); k < links.firstLink.at(i + 1); ++k) {
                const int at = fill[links.targets.at(k)]++;
                users[at] = i;
                userKinds[at] = links.kinds.at(k);
            }
        }
    }
    Threads::forEachRun(count, bundlesPerRun, resolutionThreads, [&](int first, int last) {
        // As in linkDependencies: the allocations first, so that a run can be done again.
        for (int i = first; i < last; ++i) {
            if (firstUser.at(i) == firstUser.at(i + 1))
                continue;
            const int required
                = int(std::count(userKinds.cbegin() + firstUser.at(i),
                                 userKinds.cbegin() + firstUser.at(i + 1), Required));
            all.at(i)->reserveUsers(firstUser.at(i + 1) - firstUser.at(i), required);
        }
        for (int i = first; i < last; ++i) {
            Bundle *bundle = all.at(i);
            for (int u = firstUser.at(i); u < firstUser.at(i + 1); ++u)
                bundle->appendUser(all.at(users.at(u)), userKinds.at(u));
        }
    });
    return firstUser;
}

} // namespace

namespace StartStage {

QList<Bundle *> resolve(const QList<Bundle *> &all, StartFacts *facts)
{
    const int count = all.size();
    const CandidateIndex index(all);

    // Each bundle's own lists are filled as soon as its dependencies are matched; the lists of
    // the bundles it links to wait until every bundle has been matched and are then filled one
    // bundle after another. Every list is allocated once at its final size, and no bundle is
    // visited at random once per link.
    Links links(count);
    linkDependencies(all, index, links, facts);
    QVector<int> users;
    const QVector<int> firstUser = linkUsers(all, links, users);
    QVector<int> &failed = links.failed;
    QVector<char> &isFailed = links.isFailed;

    // The bundles whose dependsOn holds F are exactly F's users, since links are made in pairs.
    // Each batch of newly failed users joins in list order, as a scan of the whole list for F
    // would add them; the flags keep cycles (and self-links) from re-queueing anyone.
    for (int next = 0; next < failed.size(); ++next) {
        const int bundle = failed.at(next);
        for (int u = firstUser.at(bundle); u < firstUser.at(bundle + 1); ++u) {
            const int user = users.at(u);
            if (isFailed.at(user))
                continue;
            isFailed[user] = 1;
            all.at(user)->setState(Unresolved);
            failed.append(user);
            if (BundleFacts *fact = facts ? facts->of(all.at(user)) : nullptr) {
                fact->resolution = ResolutionFact::ThroughUnresolved;
                fact->cause = all.at(bundle)->getPosition();
            }
        }
    }

    QList<Bundle *> resolved;
    resolved.reserve(count - failed.size());
    for (int i = 0; i < count; ++i) {
        if (!isFailed.at(i))
            resolved.append(all.at(i));
    }
    return resolved;
}

} // namespace StartStage
