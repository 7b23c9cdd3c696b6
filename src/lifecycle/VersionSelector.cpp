#include "VersionSelector.h"

#include "Bundle.h"
#include "CaseFolding.h"
#include "JsonScanner.h"
#include "StartFacts.h"
#include "VersionPattern.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QtAlgorithms>

#include <algorithm>
#include <cstring>

namespace {

const QString nameKey = QStringLiteral("BundleName");
const QString versionKey = QStringLiteral("BundleVersion");

using CaseFolding::foldAsciiWord;
using CaseFolding::loadUnits;
using CaseFolding::nonAsciiBits;

quint64 mixBits(quint64 value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

// The hash of a text, or with fold of its ASCII lower-case form, four units at a time.
quint64 hashUnits(const ushort *units, int size, bool fold)
{
    const auto word = [units, fold](int at, int count) {
        const quint64 raw = loadUnits(units + at, count);
        return fold ? foldAsciiWord(raw) : raw;
    };
    quint64 value = quint64(size) * 0x9e3779b97f4a7c15ULL;
    int i = 0;
    for (; i + 4 <= size; i += 4)
        value = ((value ^ word(i, 4)) * 0x9e3779b97f4a7c15ULL) ^ (value >> 29);
    value = (value ^ word(i, size - i)) * 0x9e3779b97f4a7c15ULL;
    return mixBits(value);
}

bool isAscii(const QString &text)
{
    const ushort *units = reinterpret_cast<const ushort *>(text.constData());
    const int size = text.size();
    quint64 seen = 0;
    int i = 0;
    for (; i + 4 <= size; i += 4)
        seen |= loadUnits(units + i, 4);
    seen |= loadUnits(units + i, size - i);
    return (seen & nonAsciiBits) == 0;
}

// A text as its lower-case form (QString::toLower) for hashing and comparing without building
// that form: ASCII text is kept as it is and its letters are folded on the fly, since lower-casing
// ASCII changes nothing but A to Z; any other text is lower-cased by Qt once.
struct LowerKey
{
    explicit LowerKey(const QString &source)
        : fold(isAscii(source))
        , text(fold ? source : source.toLower())
    {
    }

    const ushort *units() const { return reinterpret_cast<const ushort *>(text.constData()); }

    quint64 word(int at, int count) const
    {
        const quint64 raw = loadUnits(units() + at, count);
        return fold ? foldAsciiWord(raw) : raw;
    }

    quint64 hash() const { return hashUnits(units(), text.size(), fold); }

    bool fold;
    QString text;
};

quint64 exactHash(const QString &text)
{
    return hashUnits(reinterpret_cast<const ushort *>(text.constData()), text.size(), false);
}

// An open-addressing table of handles (non-negative ints) whose keys the caller keeps: one flat
// array instead of a node per key, sized once for the most keys it will hold.
class FlatTable
{
public:
    explicit FlatTable(int keys)
    {
        size_t capacity = 16;
        while (capacity < size_t(keys) * 2)
            capacity *= 2;
        mask = capacity - 1;
        cells.assign(capacity, Cell());
    }

    // The handle whose key `sameKey` accepts, or -1.
    template<typename SameKey> int find(quint64 hash, SameKey sameKey) const
    {
        const quint32 tag = quint32(hash >> 32);
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            const Cell &cell = cells[i];
            if (cell.handle < 0)
                return -1;
            if (cell.tag == tag && sameKey(cell.handle))
                return cell.handle;
        }
    }

    // The handle already stored for the key, or `handle`, stored now.
    template<typename SameKey> int insert(quint64 hash, int handle, SameKey sameKey)
    {
        const quint32 tag = quint32(hash >> 32);
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            Cell &cell = cells[i];
            if (cell.handle < 0) {
                cell.tag = tag;
                cell.handle = handle;
                return handle;
            }
            if (cell.tag == tag && sameKey(cell.handle))
                return cell.handle;
        }
    }

private:
    struct Cell
    {
        quint32 tag = 0;
        int handle = -1;
    };
    std::vector<Cell> cells;
    size_t mask = 0;
};

// A set of places [0, size) that finds the first member at or after a place in a few word
// reads, however sparse the set is: a second level marks the words that are not zero.
class PlaceSet
{
public:
    explicit PlaceSet(int size)
        : words(size_t(size) / 64 + 1, 0)
        , summary(words.size() / 64 + 1, 0)
    {
    }

    void insert(int place)
    {
        const size_t w = size_t(place) / 64;
        words[w] |= quint64(1) << (place % 64);
        summary[w / 64] |= quint64(1) << (w % 64);
    }

    void erase(int place)
    {
        const size_t w = size_t(place) / 64;
        words[w] &= ~(quint64(1) << (place % 64));
        if (words[w] == 0)
            summary[w / 64] &= ~(quint64(1) << (w % 64));
    }

    // The first member in [from, end), or end.
    int next(int from, int end) const
    {
        if (from >= end)
            return end;
        size_t w = size_t(from) / 64;
        quint64 bits = words[w] & (~quint64(0) << (from % 64));
        if (!bits) {
            const size_t lastWord = size_t(end - 1) / 64;
            if (++w > lastWord)
                return end;
            size_t s = w / 64;
            quint64 marks = summary[s] & (~quint64(0) << (w % 64));
            while (!marks) {
                if (++s > lastWord / 64)
                    return end;
                marks = summary[s];
            }
            w = s * 64 + size_t(qCountTrailingZeroBits(marks));
            if (w > lastWord)
                return end;
            bits = words[w];
        }
        const int place = int(w * 64 + qCountTrailingZeroBits(bits));
        return place < end ? place : end;
    }

private:
    std::vector<quint64> words;
    std::vector<quint64> summary;
};

// The JSON writer's form of a string that needs escaping: anything but printable ASCII, or the
// quotation mark or the backslash.
QByteArray escapedJsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    // The compact form of a one-string array is the string between "[" and "]".
    return array.mid(1, array.size() - 2);
}

// Writes text between quotation marks at `out`, which has room for its size plus two bytes, and
// returns the end; returns null when the text needs escaping. Four units at a time: a unit is
// plain when it is below 0x80, at least 0x20, not 0x7f and neither '"' nor '\\'.
char *writePlainString(char *out, const QString &text)
{
    const ushort *chars = reinterpret_cast<const ushort *>(text.constData());
    const int size = text.size();
    constexpr quint64 lanes = 0x0001000100010001ULL;
    constexpr quint64 bit7 = 0x0080008000800080ULL;
    *out++ = '"';
    int i = 0;
    for (; i + 4 <= size; i += 4) {
        const quint64 w = loadUnits(chars + i, 4);
        if (w & nonAsciiBits)
            return nullptr;
        // Each unit is below 0x80 here, so no sum below carries into the next unit.
        const quint64 control = ~(w + 0x60 * lanes) & bit7;
        const quint64 del = (w + lanes) & bit7;
        const quint64 quote = ~((w ^ ('"' * lanes)) + 0x7f * lanes) & bit7;
        const quint64 backslash = ~((w ^ ('\\' * lanes)) + 0x7f * lanes) & bit7;
        if (control | del | quote | backslash)
            return nullptr;
        const quint32 bytes = quint32((w & 0xff) | ((w >> 8) & 0xff00) | ((w >> 16) & 0xff0000)
                                      | ((w >> 24) & 0xff000000));
        std::memcpy(out, &bytes, 4);
        out += 4;
    }
    for (; i < size; ++i) {
        const ushort c = chars[i];
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
            return nullptr;
        *out++ = char(c);
    }
    *out++ = '"';
    return out;
}

template<size_t N> char *writeLiteral(char *out, const char (&text)[N])
{
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// The text QJsonDocument::toJson(Indented) gives for an array of one {"BundleName",
// "BundleVersion"} object per element, written directly: building the JSON tree of a large
// selection costs more than the rest of the selection. name(i) and version(i) give the texts of
// element i.
template<typename Name, typename Version>
QByteArray indentedRecord(int count, Name name, Version version)
{
    static const char opening[] = "    {\n        \"BundleName\": ";
    static const char middle[] = ",\n        \"BundleVersion\": ";
    static const char closing[] = "\n    },\n";
    static const char lastClosing[] = "\n    }\n";
    QByteArray out;
    out.reserve(4 + count * 112);
    out.append("[\n");
    for (int i = 0; i < count; ++i) {
        const auto &nameText = name(i);
        const auto &versionText = version(i);
        const int start = out.size();
        out.resize(start + nameText.size() + versionText.size() + int(sizeof(opening))
                   + int(sizeof(middle)) + int(sizeof(closing)) + 4);
        char *write = writeLiteral(out.data() + start, opening);
        char *end = writePlainString(write, nameText);
        if (end)
            end = writePlainString(writeLiteral(end, middle), versionText);
        if (!end) {
            // Rare: a text that the JSON writer escapes.
            out.resize(start);
            out.append(opening, int(sizeof(opening)) - 1);
            out.append(escapedJsonString(nameText));
            out.append(middle, int(sizeof(middle)) - 1);
            out.append(escapedJsonString(versionText));
            out.append(i + 1 < count ? closing : lastClosing);
            continue;
        }
        end = i + 1 < count ? writeLiteral(end, closing) : writeLiteral(end, lastClosing);
        out.resize(int(end - out.constData()));
    }
    out.append("]\n");
    return out;
}

// Whether a record may be written at the path: not empty, in a folder that exists, and naming a
// regular file or nothing. The save file would put a regular file in place of whatever stands at
// the path: a device such as /dev/null, given to keep no record, would be replaced.
bool canWriteRecord(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.isDir() || !info.absoluteDir().exists())
        return false;
    return !info.exists() || info.isFile();
}

// Replaces the file at the path with the document text and one more line break. The new text goes
// to a temporary file beside the record and replaces it only when every byte reached the disk, so
// a full disk or a crash never leaves a truncated record. commit() alone can miss a failed final
// flush, hence the explicit flush.
bool saveRecord(const QString &path, QByteArray bytes)
{
    bytes.append('\n');
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

} // namespace

// Dense ids for the bundles one selection works on, in order of first insertion. Bundles that
// were never inserted (users that are not resolved, for instance) have no id.
class VersionSelector::BundleIndex
{
public:
    explicit BundleIndex(int expected)
        : table(expected)
    {
        bundles.reserve(size_t(expected));
    }

    // The bundle's id; `isNew` tells whether it was given just now.
    int insert(Bundle *bundle, bool &isNew)
    {
        const int size = int(bundles.size());
        const int id = table.insert(hashOf(bundle), size,
                                    [&](int handle) { return bundles[size_t(handle)] == bundle; });
        isNew = id == size;
        if (isNew)
            bundles.push_back(bundle);
        return id;
    }

    int insert(Bundle *bundle)
    {
        bool isNew = false;
        return insert(bundle, isNew);
    }

    int find(const Bundle *bundle) const
    {
        return table.find(hashOf(bundle),
                          [&](int handle) { return bundles[size_t(handle)] == bundle; });
    }

    Bundle *bundle(int id) const { return bundles[size_t(id)]; }
    int size() const { return int(bundles.size()); }

private:
    static quint64 hashOf(const Bundle *bundle)
    {
        return mixBits(quint64(reinterpret_cast<quintptr>(bundle)));
    }

    FlatTable table;
    std::vector<Bundle *> bundles;
};

// What the entry by entry scan of the record decides for a bundle depends only on the position
// of the first entry with its name and version and on the lowest major number among the entries
// of the name before it; both are worked out once per distinct lower-cased (name, version) pair,
// and the lowest major number of all entries once per lower-cased name. The keys are kept in one
// array of units, so a look-up reads a table cell and one stretch of that array.
class VersionSelector::RecordIndex
{
public:
    explicit RecordIndex(const QList<RecordEntry> &entries)
        : names(entries.size())
        , pairs(entries.size())
    {
        nameCells.reserve(size_t(entries.size()));
        pairCells.reserve(size_t(entries.size()));
        size_t unitCount = 0;
        for (const RecordEntry &entry : entries)
            unitCount += size_t(entry.name.size() + entry.version.size()) + 12;
        units.reserve(unitCount);
        for (const RecordEntry &entry : entries) {
            const LowerKey name(entry.name);
            const LowerKey version(entry.version);
            const quint64 nameHash = name.hash();
            const int newName = int(nameCells.size());
            const int slot = names.insert(nameHash, newName, [&](int handle) {
                return matches(nameCells[size_t(handle)].key, name, nullptr);
            });
            const int newPair = int(pairCells.size());
            const int pair = slot == newName
                ? pairs.insert(pairHash(nameHash, version), newPair, [](int) { return false; })
                : pairs.insert(pairHash(nameHash, version), newPair, [&](int handle) {
                      return matches(pairCells[size_t(handle)].key, name, &version);
                  });
            if (pair == newPair) {
                const KeyPlace place = store(name, version);
                // The first pair of a name holds the name's key too.
                if (slot == newName)
                    nameCells.push_back({ place, 0, false });
                const NameCell &cell = nameCells[size_t(slot)];
                pairCells.push_back({ place, cell.lowest, cell.seen });
            }
            NameCell &cell = nameCells[size_t(slot)];
            const qint32 major = majorNumber(entry.version);
            cell.lowest = cell.seen ? qMin(cell.lowest, major) : major;
            cell.seen = true;
        }
    }

    struct Verdict
    {
        bool chosen = false;
        bool candidate = false;
    };

    Verdict classify(const QString &name, const QString &version) const
    {
        Verdict verdict;
        // Without entries every bundle is a candidate; its texts need not be read at all.
        if (nameCells.empty()) {
            verdict.candidate = true;
            return verdict;
        }
        const LowerKey nameKey(name);
        const LowerKey versionKey(version);
        const quint64 nameHash = nameKey.hash();
        const int pair = pairs.find(pairHash(nameHash, versionKey), [&](int handle) {
            return matches(pairCells[size_t(handle)].key, nameKey, &versionKey);
        });
        if (pair >= 0) {
            // Each entry of the name before the exact one makes the bundle a candidate when its
            // major number is not above the bundle's.
            const PairCell &cell = pairCells[size_t(pair)];
            verdict.chosen = true;
            verdict.candidate = cell.anyBefore && cell.lowestBefore <= majorNumber(version);
            return verdict;
        }
        const int slot = names.find(nameHash, [&](int handle) {
            return matches(nameCells[size_t(handle)].key, nameKey, nullptr);
        });
        verdict.candidate = slot < 0 || nameCells[size_t(slot)].lowest <= majorNumber(version);
        return verdict;
    }

private:
    // Start of a key in `units`: the name's length, the version's length, then the units of both.
    using KeyPlace = quint32;

    struct NameCell
    {
        KeyPlace key;
        qint32 lowest; // of every entry of the name so far
        bool seen;
    };

    struct PairCell
    {
        KeyPlace key;
        qint32 lowestBefore; // of the entries of the name before the first with this version
        bool anyBefore;
    };

    static quint64 pairHash(quint64 nameHash, const LowerKey &version)
    {
        return mixBits(nameHash * 0x9e3779b97f4a7c15ULL + version.hash());
    }

    static void appendKey(std::vector<ushort> &units, const LowerKey &key)
    {
        const int size = key.text.size();
        size_t at = units.size();
        // Room for the last word in full, trimmed afterwards.
        units.resize(at + size_t(size) + 4);
        int i = 0;
        for (; i + 4 <= size; i += 4, at += 4) {
            const quint64 word = key.word(i, 4);
            std::memcpy(units.data() + at, &word, 8);
        }
        const quint64 word = key.word(i, size - i);
        std::memcpy(units.data() + at, &word, 8);
        units.resize(at + size_t(size - i));
    }

    KeyPlace store(const LowerKey &name, const LowerKey &version)
    {
        const KeyPlace place = KeyPlace(units.size());
        const int nameSize = name.text.size();
        const int versionSize = version.text.size();
        units.push_back(ushort(nameSize));
        units.push_back(ushort(nameSize >> 16));
        units.push_back(ushort(versionSize));
        units.push_back(ushort(versionSize >> 16));
        appendKey(units, name);
        appendKey(units, version);
        return place;
    }

    static bool sameUnits(const ushort *stored, const LowerKey &key)
    {
        const int size = key.text.size();
        int i = 0;
        for (; i + 4 <= size; i += 4) {
            if (loadUnits(stored + i, 4) != key.word(i, 4))
                return false;
        }
        return loadUnits(stored + i, size - i) == key.word(i, size - i);
    }

    // Compares the name alone when `version` is null.
    bool matches(KeyPlace place, const LowerKey &name, const LowerKey *version) const
    {
        const ushort *stored = units.data() + place;
        const int nameSize = int(stored[0] | (quint32(stored[1]) << 16));
        const int versionSize = int(stored[2] | (quint32(stored[3]) << 16));
        if (nameSize != name.text.size() || (version && versionSize != version->text.size()))
            return false;
        return sameUnits(stored + 4, name)
            && (!version || sameUnits(stored + 4 + nameSize, *version));
    }

    FlatTable names;
    FlatTable pairs;
    std::vector<NameCell> nameCells;
    std::vector<PairCell> pairCells;
    std::vector<ushort> units;
};

// The conflict lists as ids: list l holds places [begin[l], begin[l + 1]) of `members`, in list
// order. A bundle stands once in its name's list for each time it is listed among the resolved
// bundles.
struct VersionSelector::ConflictLists
{
    explicit ConflictLists(int ids)
        : listOf(size_t(ids), -1)
        , firstPlace(size_t(ids), -1)
    {
        begin.push_back(0);
    }

    void startList() { begin.push_back(begin.back()); }

    void add(int id)
    {
        const int place = int(members.size());
        members.push_back(id);
        nextPlace.push_back(-1);
        ++begin.back();
        listOf[size_t(id)] = int(begin.size()) - 2;
        // Places of one bundle are chained in ascending order.
        if (firstPlace[size_t(id)] < 0) {
            firstPlace[size_t(id)] = place;
        } else {
            int last = firstPlace[size_t(id)];
            while (nextPlace[size_t(last)] >= 0)
                last = nextPlace[size_t(last)];
            nextPlace[size_t(last)] = place;
        }
    }

    // The list of each id's own name, -1 when its name has none.
    std::vector<int> listOf;
    std::vector<int> firstPlace;
    std::vector<int> nextPlace;
    std::vector<int> begin;
    std::vector<int> members;
};

// A working copy of the selection that answers membership, "first other bundle of this name in
// the selection" and "remove the first occurrence" without scanning. Removed entries are only
// marked, so removal costs nothing per remaining entry; the list is rebuilt once at the end.
class VersionSelector::WorkingSelection
{
public:
    WorkingSelection(const ConflictLists &lists, int ids)
        : lists(lists)
        , counts(size_t(ids), 0)
        , firstOccurrence(size_t(ids), -1)
        , lastOccurrence(size_t(ids), -1)
        , present(int(lists.members.size()))
    {
    }

    bool contains(int id) const { return counts[size_t(id)] > 0; }

    // The first bundle of the member's conflict list, in list order, that is in the selection and
    // is not the member itself; -1 when there is none or its name has no conflict list.
    int firstOther(int member) const
    {
        const int list = lists.listOf[size_t(member)];
        if (list < 0)
            return -1;
        const int end = lists.begin[size_t(list) + 1];
        for (int place = present.next(lists.begin[size_t(list)], end); place < end;
             place = present.next(place + 1, end)) {
            const int other = lists.members[size_t(place)];
            if (other != member)
                return other;
        }
        return -1;
    }

    void append(int id)
    {
        const int occurrence = int(order.size());
        order.push_back(id);
        nextOccurrence.push_back(-1);
        if (counts[size_t(id)]++ == 0) {
            firstOccurrence[size_t(id)] = occurrence;
            markPresent(id, true);
        } else {
            nextOccurrence[size_t(lastOccurrence[size_t(id)])] = occurrence;
        }
        lastOccurrence[size_t(id)] = occurrence;
    }

    void removeFirst(int id)
    {
        if (counts[size_t(id)] == 0)
            return;
        const int occurrence = firstOccurrence[size_t(id)];
        order[size_t(occurrence)] = -1;
        firstOccurrence[size_t(id)] = nextOccurrence[size_t(occurrence)];
        if (--counts[size_t(id)] == 0)
            markPresent(id, false);
    }

    QList<Bundle *> toList(const BundleIndex &index) const
    {
        QList<Bundle *> result;
        result.reserve(int(order.size()));
        for (int id : order) {
            if (id >= 0)
                result.append(index.bundle(id));
        }
        return result;
    }

    // Ids of the selection in order.
    template<typename Visit> void forEach(Visit visit) const
    {
        for (int id : order) {
            if (id >= 0)
                visit(id);
        }
    }

private:
    void markPresent(int id, bool isPresent)
    {
        for (int place = lists.firstPlace[size_t(id)]; place >= 0;
             place = lists.nextPlace[size_t(place)]) {
            if (isPresent)
                present.insert(place);
            else
                present.erase(place);
        }
    }

    const ConflictLists &lists;
    std::vector<int> order; // -1 for a removed entry
    std::vector<int> nextOccurrence;
    std::vector<int> counts;
    std::vector<int> firstOccurrence;
    std::vector<int> lastOccurrence;
    // Places of the conflict lists whose bundle is in the selection.
    PlaceSet present;
};

// Whether a candidate group is accepted, over ids, with the marks and the caches that the groups of
// one selection share.
class VersionSelector::Acceptance
{
public:
    // positions: each id's bundle's position, for the facts.
    Acceptance(const BundleIndex &index, WorkingSelection &working,
               const std::vector<qint32> &positions)
        : index(index)
        , positions(positions)
        , working(working)
        , memberMark(size_t(index.size()), 0)
        , replacedMark(size_t(index.size()), 0)
        , majors(size_t(index.size()), 0)
        , majorKnown(size_t(index.size()), 0)
        , usersBegin(size_t(index.size()), -1)
        , usersEnd(size_t(index.size()), -1)
    {
    }

    // Facts, when given, say for every member why the group was refused or that it was chosen,
    // and for every bundle it replaced which member replaced it.
    bool tryAccept(const int *group, int size, StartFacts *facts)
    {
        const int attempt = ++attempts;
        for (int i = 0; i < size; ++i)
            memberMark[size_t(group[i])] = attempt;
        for (int i = 0; i < size; ++i) {
            const QList<Bundle *> users = index.bundle(group[i])->getUsedBy();
            for (Bundle *user : users) {
                const int id = index.find(user);
                if (id < 0 || (!working.contains(id) && memberMark[size_t(id)] != attempt)) {
                    if (facts)
                        recordRefusal(group, size, SelectionFact::RefusedForUser,
                                      index.bundle(group[i]), user, *facts);
                    return false;
                }
            }
        }

        replaced.clear();
        replacers.clear();
        int distinctReplaced = 0;
        for (int i = 0; i < size; ++i) {
            const int member = group[i];
            const int other = working.firstOther(member);
            if (other < 0 || majorOf(member) <= majorOf(other))
                continue;
            replaced.push_back(other);
            replacers.push_back(member);
            if (replacedMark[size_t(other)] != attempt) {
                replacedMark[size_t(other)] = attempt;
                ++distinctReplaced;
            }
        }

        // A bundle with more distinct users than there are replaced bundles cannot have them all
        // replaced; testing that first keeps a refused replacement from walking long user lists.
        for (int old : replaced) {
            prepareUsers(old);
            if (usersEnd[size_t(old)] - usersBegin[size_t(old)] > distinctReplaced) {
                if (facts)
                    recordReplacementRefusal(group, size, attempt, *facts);
                return false;
            }
        }
        for (int old : replaced) {
            for (int u = usersBegin[size_t(old)]; u < usersEnd[size_t(old)]; ++u) {
                const int user = users[size_t(u)];
                if (user < 0 || replacedMark[size_t(user)] != attempt) {
                    if (facts)
                        recordReplacementRefusal(group, size, attempt, *facts);
                    return false;
                }
            }
        }

        for (int old : replaced)
            working.removeFirst(old);
        for (int i = 0; i < size; ++i)
            working.append(group[i]);
        if (facts) {
            for (int i = 0; i < size; ++i) {
                if (BundleFacts *fact = facts->atPosition(positions[size_t(group[i])]))
                    fact->selection = SelectionFact::InGroup;
            }
            // The last member to replace a bundle is the one named.
            for (size_t r = 0; r < replaced.size(); ++r) {
                if (working.contains(replaced[r]))
                    continue;
                if (BundleFacts *fact = facts->atPosition(positions[size_t(replaced[r])])) {
                    fact->selection = SelectionFact::Replaced;
                    fact->cause = positions[size_t(replacers[r])];
                }
            }
        }
        return true;
    }

private:
    void recordRefusal(const int *group, int size, SelectionFact why, const Bundle *cause,
                       const Bundle *other, StartFacts &facts) const
    {
        for (int i = 0; i < size; ++i) {
            if (BundleFacts *fact = facts.atPosition(positions[size_t(group[i])])) {
                fact->selection = why;
                fact->cause = cause->getPosition();
                fact->other = other->getPosition();
                if (size == 1)
                    fact->flags |= SoleMember;
            }
        }
    }

    // The first replaced bundle, in member order, with a user that is not replaced too, and the
    // first such user in its list. Only a refused group pays for this walk.
    void recordReplacementRefusal(const int *group, int size, int attempt, StartFacts &facts) const
    {
        for (int old : replaced) {
            const Bundle *bundle = index.bundle(old);
            const QList<Bundle *> all = bundle->getUsedBy();
            for (const Bundle *user : all) {
                const int id = index.find(user);
                if (id < 0 || replacedMark[size_t(id)] != attempt) {
                    recordRefusal(group, size, SelectionFact::RefusedForReplaced, bundle, user,
                                  facts);
                    return;
                }
            }
        }
    }

    qint32 majorOf(int id)
    {
        if (!majorKnown[size_t(id)]) {
            majors[size_t(id)] = majorNumber(index.bundle(id)->getVersion());
            majorKnown[size_t(id)] = 1;
        }
        return majors[size_t(id)];
    }

    // The bundle's users without repeats, as ids (-1 for a user without one, which can never be
    // replaced), computed once.
    void prepareUsers(int id)
    {
        if (usersBegin[size_t(id)] >= 0)
            return;
        const int begin = int(users.size());
        const int stamp = ++userStamps;
        bool outside = false;
        const QList<Bundle *> all = index.bundle(id)->getUsedBy();
        for (Bundle *user : all) {
            const int userId = index.find(user);
            if (userId < 0) {
                outside = true;
                continue;
            }
            if (seenMark.empty())
                seenMark.assign(size_t(index.size()), 0);
            if (seenMark[size_t(userId)] == stamp)
                continue;
            seenMark[size_t(userId)] = stamp;
            users.push_back(userId);
        }
        if (outside)
            users.push_back(-1);
        usersBegin[size_t(id)] = begin;
        usersEnd[size_t(id)] = int(users.size());
    }

    const BundleIndex &index;
    const std::vector<qint32> &positions;
    WorkingSelection &working;
    int attempts = 0;
    int userStamps = 0;
    std::vector<int> memberMark;
    std::vector<int> replacedMark;
    std::vector<int> seenMark;
    std::vector<qint32> majors;
    std::vector<char> majorKnown;
    std::vector<int> usersBegin;
    std::vector<int> usersEnd;
    std::vector<int> users;
    std::vector<int> replaced;
    std::vector<int> replacers; // the member that replaces each of `replaced`
};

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

// A record holds one short element per started bundle. Larger files, and anything but a regular
// file (opening a FIFO blocks until someone writes to it, a device can be endless), count as
// files that cannot be read: the record may not stall the start or exhaust its memory.
static const qint64 maximumRecordSize = 64 * 1024 * 1024;

// The entries of a record text read with the scanner, exactly as the JSON document gives them;
// false when the text is beyond the scanner and must be read as a document.
static bool scanRecord(const QByteArray &text, QList<RecordEntry> &entries)
{
    JsonScanner scanner(text.constData(), text.size());
    const int first = scanner.peek();
    if (first == -1)
        return true;
    if (first != '[') {
        // Whatever follows a visible character other than "[", the text holds no array.
        return first > 0x20 && first < 0x7f;
    }
    scanner.beginArray();
    const char *key = nullptr;
    int keySize = 0;
    bool escaped = false;
    while (scanner.nextElement()) {
        RecordEntry entry;
        if (scanner.peek() != '{') {
            scanner.skipValue();
        } else {
            scanner.beginObject();
            bool nameSeen = false, versionSeen = false;
            while (scanner.nextMember(key, keySize, escaped)) {
                // An escape stands for a character that neither key holds.
                const QLatin1String member(key, keySize);
                if (!escaped && member == QLatin1String("BundleName")) {
                    // The parser keeps the last of repeated keys; such a text is left to it.
                    if (nameSeen)
                        return false;
                    nameSeen = true;
                    entry.name = scanner.stringValue();
                } else if (!escaped && member == QLatin1String("BundleVersion")) {
                    if (versionSeen)
                        return false;
                    versionSeen = true;
                    entry.version = scanner.stringValue();
                } else {
                    scanner.skipValue();
                }
            }
        }
        entries.append(entry);
    }
    return scanner.atEnd();
}

QList<RecordEntry> VersionSelector::readRecord(const QString &path) const
{
    QList<RecordEntry> entries;
    // QFile warns when asked to open an empty name; a directory cannot be read as a record.
    if (path.isEmpty())
        return entries;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maximumRecordSize)
        return entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    const QByteArray bytes = file.readAll();
    file.close();
    // The scanner reads ASCII only, which decoding and encoding again would leave as it is.
    if (scanRecord(bytes, entries))
        return entries;
    entries.clear();

    // fromUtf8 skips a leading byte-order mark; invalid sequences become replacement characters.
    const QString text = QString::fromUtf8(bytes);

    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    entries.reserve(array.size());
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        entries.append({ object.value(nameKey).toString(), object.value(versionKey).toString() });
    }
    return entries;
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
