#include "BundleManager.h"

#include "Bundle.h"
#include "CaseFolding.h"
#include "FlatTable.h"
#include "LoadAhead.h"
#include "VersionPattern.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

typedef QVarLengthArray<ushort, 64> FoldedText;

quint64 mixLanes(quint64 hash, quint64 word)
{
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9u;
    return hash ^ (hash >> 31);
}

// The characters of the name's lower-case form, as the case-insensitive comparison sees it, and
// their hash. ASCII-only names (nearly all of them) are folded four units at a time, which gives
// what toLower() gives without building a string; any other name goes through toLower().
quint32 foldName(const QString &name, FoldedText &folded)
{
    const int size = name.size();
    const ushort *chars = reinterpret_cast<const ushort *>(name.constData());
    folded.resize(size);
    ushort *out = folded.data();
    quint64 seen = 0;
    quint64 hash = quint64(size) * 0x9E3779B97F4A7C15u;
    int i = 0;
    for (; i + 4 <= size; i += 4) {
        quint64 word;
        std::memcpy(&word, chars + i, sizeof word);
        seen |= word;
        word = CaseFolding::foldAsciiWord(word);
        std::memcpy(out + i, &word, sizeof word);
        hash = mixLanes(hash, word);
    }
    if (i < size) {
        quint64 word = CaseFolding::loadUnits(chars + i, size - i);
        seen |= word;
        word = CaseFolding::foldAsciiWord(word);
        std::memcpy(out + i, &word, size_t(size - i) * sizeof(ushort));
        hash = mixLanes(hash, word);
    }
    if (!(seen & CaseFolding::nonAsciiBits))
        return quint32(hash ^ (hash >> 32));

    const QString lower = lowerCase(name);
    const int length = lower.size();
    folded.resize(length);
    std::memcpy(folded.data(), lower.constData(), size_t(length) * sizeof(ushort));
    hash = quint64(length) * 0x9E3779B97F4A7C15u;
    for (i = 0; i + 4 <= length; i += 4) {
        quint64 word;
        std::memcpy(&word, folded.constData() + i, sizeof word);
        hash = mixLanes(hash, word);
    }
    if (i < length)
        hash = mixLanes(hash, CaseFolding::loadUnits(folded.constData() + i, length - i));
    return quint32(hash ^ (hash >> 32));
}

// A name folded and hashed ahead of its lookup.
struct NameKey
{
    FoldedText folded;
    quint32 hash = 0;
};

// Resolution takes the bundles in blocks whose data is loaded ahead of the work (LoadAhead.h).
using Containers::blockSize;
using Containers::keepLoaded;
using Containers::loadTextAhead;

using Containers::tableSize;

// The bundles that can satisfy a dependency, found without scanning the whole list. For each
// lower-cased name it keeps the first bundle of that name, which is what the any-version pattern
// picks, and the first bundle of each major number, which is what every other pattern picks:
// "first in list order" survives because only the first of each key is stored.
//
// The layout is about cache misses: a small open-addressing table of (hash, record) pairs, and
// one flat buffer of records, each holding a name's first bundle, that bundle's major number and
// the name's folded characters, which is all that most lookups read. Only names installed under
// several major numbers have entries in the second table.
class CandidateIndex
{
public:
    explicit CandidateIndex(const QList<Bundle *> &candidates)
    {
        const int count = candidates.size();
        nameSlots.fill(NameSlot(), tableSize(count));
        records.reserve(count * 8);
        struct OtherMajor
        {
            int record;
            qint32 major;
            int candidate;
        };
        QVector<OtherMajor> otherMajors;
        QVector<NameKey> keys(blockSize);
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
                NameKey &key = keys[i - begin];
                key.hash = foldName(candidates.at(i)->nameRef(), key.folded);
                majors[i - begin] = majorNumber(candidates.at(i)->versionRef());
            }
            for (int i = begin; i < end; ++i)
                sum += loadAhead(keys.at(i - begin));
            keepLoaded(sum);

            for (int i = begin; i < end; ++i) {
                const NameKey &key = keys.at(i - begin);
                const qint32 major = majors[i - begin];
                NameSlot &slot = nameSlots[findName(key)];
                if (slot.record < 0) {
                    slot = NameSlot { key.hash, appendRecord(i, major, key.folded) };
                } else if (major != qint32(records.at(slot.record + firstMajorField))) {
                    otherMajors.append(OtherMajor { slot.record, major, i });
                }
            }
        }
        majorSlots.fill(MajorSlot(), tableSize(otherMajors.size()));
        for (const OtherMajor &other : qAsConst(otherMajors)) {
            MajorSlot &slot = majorSlots[findMajor(other.record, other.major)];
            if (slot.candidate < 0)
                slot = MajorSlot { other.record, other.major, other.candidate };
        }
    }

    // Reads the slot and the record that a lookup of the key is most likely to read.
    quint32 loadAhead(const NameKey &key) const
    {
        const NameSlot &slot = nameSlots.at(int(key.hash) & (nameSlots.size() - 1));
        return slot.record < 0 ? slot.hash : slot.hash + records.at(slot.record);
    }

    // The position of the first candidate that satisfies the dependency, or -1. The key is the
    // dependency's name, folded.
    int firstMatch(const NameKey &key, const DependencySpec &dependency) const
    {
        const int record = nameSlots.at(findName(key)).record;
        if (record < 0)
            return -1;
        const int first = int(records.at(record + firstField));
        if (dependency.version == QLatin1String(anyVersionPattern))
            return first;
        const qint32 major = majorNumber(dependency.version);
        if (major == qint32(records.at(record + firstMajorField)))
            return first;
        return majorSlots.at(findMajor(record, major)).candidate;
    }

private:
    struct NameSlot
    {
        quint32 hash = 0;
        int record = -1; // -1: an empty slot
    };
    struct MajorSlot
    {
        int record = -1;
        qint32 major = 0;
        int candidate = -1; // -1: an empty slot
    };
    // A record: these three words, then the folded characters, two to a word.
    enum { firstField, firstMajorField, sizeField, headerWords };

    int appendRecord(int first, qint32 major, const FoldedText &folded)
    {
        const int at = records.size();
        records.resize(at + headerWords + (folded.size() + 1) / 2);
        records[at + firstField] = quint32(first);
        records[at + firstMajorField] = quint32(major);
        records[at + sizeField] = quint32(folded.size());
        std::memcpy(records.data() + at + headerWords, folded.constData(),
                    size_t(folded.size()) * sizeof(ushort));
        return at;
    }

    // The slot that holds the name, or the empty slot where it belongs.
    int findName(const NameKey &key) const
    {
        const int mask = nameSlots.size() - 1;
        const int size = key.folded.size();
        for (int slot = int(key.hash) & mask;; slot = (slot + 1) & mask) {
            const NameSlot &entry = nameSlots.at(slot);
            if (entry.record < 0)
                return slot;
            if (entry.hash == key.hash && int(records.at(entry.record + sizeField)) == size
                && std::memcmp(records.constData() + entry.record + headerWords,
                               key.folded.constData(), size_t(size) * sizeof(ushort))
                    == 0)
                return slot;
        }
    }

    int findMajor(int record, qint32 major) const
    {
        const int mask = majorSlots.size() - 1;
        quint32 hash = quint32(record) * 0x9E3779B1u ^ quint32(major) * 0x85EBCA77u;
        hash ^= hash >> 16;
        for (int slot = int(hash) & mask;; slot = (slot + 1) & mask) {
            const MajorSlot &entry = majorSlots.at(slot);
            if (entry.candidate < 0 || (entry.record == record && entry.major == major))
                return slot;
        }
    }

    QVector<NameSlot> nameSlots;
    QVector<quint32> records;
    QVector<MajorSlot> majorSlots;
};

// The spread of failure when the bundles already carried links before this resolution (a second
// start): the links are then read back from the usedBy lists, which hold both runs' links.
void spreadThroughUsedBy(const QList<Bundle *> &all, QVector<int> &failed, QVector<char> &isFailed,
                         StartFacts *facts)
{
    QHash<Bundle *, int> position;
    position.reserve(all.size());
    for (int i = 0; i < all.size(); ++i)
        position.insert(all.at(i), i);
    QVector<int> batch;
    for (int next = 0; next < failed.size(); ++next) {
        const QList<Bundle *> users = all.at(failed.at(next))->getUsedBy();
        batch.clear();
        for (Bundle *user : users) {
            const auto it = position.constFind(user);
            if (it == position.constEnd() || isFailed.at(it.value()))
                continue;
            isFailed[it.value()] = 1;
            user->setState(Unresolved);
            batch.append(it.value());
            if (BundleFacts *fact = facts ? facts->of(user) : nullptr) {
                fact->resolution = ResolutionFact::ThroughUnresolved;
                fact->cause = all.at(failed.at(next))->getPosition();
            }
        }
        std::sort(batch.begin(), batch.end());
        failed += batch;
    }
}

} // namespace

QList<Bundle *> StartStage::resolve(const QList<Bundle *> &all, StartFacts *facts)
{
    const int count = all.size();
    const CandidateIndex index(all);

    // Each bundle's own lists are filled as soon as its dependencies are matched; the lists of
    // the bundles it links to wait until every bundle has been matched and are then filled one
    // bundle after another. Every list is allocated once at its final size, and no bundle is
    // visited at random once per link.
    QVector<int> linkTargets;
    QVector<qint32> linkKinds;
    linkTargets.reserve(count * 3);
    linkKinds.reserve(count * 3);
    QVector<int> firstLink(count + 1, 0);
    QVector<int> failed;
    QVector<char> isFailed(count, 0);
    bool hadLinks = false;
    QVector<const DependencySpec *> wanted;
    QVector<int> firstWanted(blockSize + 1);
    QVector<NameKey> keys;
    QVector<int> matches;
    QVector<Bundle *> targets;
    for (int begin = 0; begin < count; begin += blockSize) {
        const int end = qMin(count, begin + blockSize);
        wanted.clear();
        quint32 sum = 0;
        for (int i = end; i < qMin(count, end + blockSize); ++i)
            sum += quint32(all.at(i)->dependenciesRef().size());
        for (int i = begin; i < end; ++i) {
            firstWanted[i - begin] = wanted.size();
            for (const DependencySpec &dependency : all.at(i)->dependenciesRef())
                wanted.append(&dependency);
        }
        firstWanted[end - begin] = wanted.size();
        const int wantedCount = wanted.size();
        if (keys.size() < wantedCount) {
            keys.resize(wantedCount);
            matches.resize(wantedCount);
            targets.resize(wantedCount);
        }
        for (int w = 0; w < wantedCount; ++w)
            sum += loadTextAhead(wanted.at(w)->name) + loadTextAhead(wanted.at(w)->version);
        for (int w = 0; w < wantedCount; ++w)
            keys[w].hash = foldName(wanted.at(w)->name, keys[w].folded);
        for (int w = 0; w < wantedCount; ++w)
            sum += index.loadAhead(keys.at(w));
        for (int w = 0; w < wantedCount; ++w)
            matches[w] = index.firstMatch(keys.at(w), *wanted.at(w));
        for (int w = 0; w < wantedCount; ++w)
            targets[w] = matches.at(w) < 0 ? nullptr : all.at(matches.at(w));
        keepLoaded(sum);

        for (int i = begin; i < end; ++i) {
            Bundle *bundle = all.at(i);
            hadLinks = hadLinks || !bundle->getDependsOn().isEmpty();
            bool satisfied = true;
            int required = 0;
            for (int w = firstWanted.at(i - begin); w < firstWanted.at(i - begin + 1); ++w) {
                if (matches.at(w) < 0) {
                    satisfied = false;
                    break;
                }
                linkTargets.append(matches.at(w));
                linkKinds.append(wanted.at(w)->kind);
                required += wanted.at(w)->kind == Required ? 1 : 0;
            }
            firstLink[i + 1] = linkTargets.size();
            bundle->reserveDependencies(firstLink.at(i + 1) - firstLink.at(i), required);
            for (int w = firstWanted.at(i - begin), k = firstLink.at(i); k < firstLink.at(i + 1);
                 ++w, ++k)
                bundle->appendDependency(targets.at(w), linkKinds.at(k));
            bundle->setState(satisfied ? Resolved : Unresolved);
            if (!satisfied) {
                isFailed[i] = 1;
                failed.append(i);
                if (BundleFacts *fact = facts ? facts->of(bundle) : nullptr) {
                    fact->resolution = ResolutionFact::MissingDependency;
                    fact->cause = firstLink.at(i + 1) - firstLink.at(i);
                }
            }
        }
    }

    // The users of each bundle, in link order, which is list order.
    const int linkCount = linkTargets.size();
    QVector<int> firstUser(count + 1, 0);
    for (int k = 0; k < linkCount; ++k)
        ++firstUser[linkTargets.at(k) + 1];
    for (int i = 0; i < count; ++i)
        firstUser[i + 1] += firstUser[i];
    QVector<int> users(linkCount);
    QVector<Bundle *> userBundles(linkCount);
    QVector<qint32> userKinds(linkCount);
    {
        QVector<int> fill = firstUser;
        for (int i = 0; i < count; ++i) {
            for (int k = firstLink.at(i); k < firstLink.at(i + 1); ++k) {
                const int at = fill[linkTargets.at(k)]++;
                users[at] = i;
                userBundles[at] = all.at(i);
                userKinds[at] = linkKinds.at(k);
            }
        }
    }
    for (int begin = 0; begin < count; begin += blockSize) {
        const int end = qMin(count, begin + blockSize);
        quint32 sum = 0;
        for (int i = begin; i < end; ++i)
            sum += firstUser.at(i) == firstUser.at(i + 1) ? 0u : quint32(all.at(i)->getState());
        keepLoaded(sum);
        for (int i = begin; i < end; ++i) {
            if (firstUser.at(i) == firstUser.at(i + 1))
                continue;
            Bundle *bundle = all.at(i);
            const int required
                = int(std::count(userKinds.cbegin() + firstUser.at(i),
                                 userKinds.cbegin() + firstUser.at(i + 1), Required));
            bundle->reserveUsers(firstUser.at(i + 1) - firstUser.at(i), required);
            for (int u = firstUser.at(i); u < firstUser.at(i + 1); ++u)
                bundle->appendUser(userBundles.at(u), userKinds.at(u));
        }
    }

    // The bundles whose dependsOn holds F are exactly F's users, since links are made in pairs.
    // Each batch of newly failed users joins in list order, as a scan of the whole list for F
    // would add them; the flags keep cycles (and self-links) from re-queueing anyone.
    if (hadLinks) {
        spreadThroughUsedBy(all, failed, isFailed, facts);
    } else {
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
    }

    QList<Bundle *> resolved;
    resolved.reserve(count - failed.size());
    for (int i = 0; i < count; ++i) {
        if (!isFailed.at(i))
            resolved.append(all.at(i));
    }
    return resolved;
}
