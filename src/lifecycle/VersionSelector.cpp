#include "VersionSelector.h"

#include "Bundle.h"
#include "JsonScanner.h"
#include "VersionPattern.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

#include <set>
#include <vector>

namespace {

const QString nameKey = QStringLiteral("BundleName");
const QString versionKey = QStringLiteral("BundleVersion");

} // namespace

// The record entries grouped by lower-cased name, in file order. For a bundle, what the entry by
// entry scan decides depends only on the position of the first entry with its own version and on
// the lowest major number among the entries before it, so both are kept per name.
class VersionSelector::RecordIndex
{
public:
    explicit RecordIndex(const QList<RecordEntry> &entries)
    {
        for (const RecordEntry &entry : entries) {
            NameRecord &record = byName[entry.name.toLower()];
            const int position = record.count++;
            const QString version = entry.version.toLower();
            if (!record.firstPosition.contains(version))
                record.firstPosition.insert(version, position);
            const qint32 major = majorNumber(entry.version);
            record.lowestBefore.append(position == 0 ? major
                                                     : qMin(record.lowestBefore.last(), major));
        }
    }

    struct NameRecord
    {
        int count = 0;
        QHash<QString, int> firstPosition;
        // lowestBefore[i]: the lowest major number among the entries 0..i of the name.
        QVector<qint32> lowestBefore;
    };

    const NameRecord *find(const QString &lowerName) const
    {
        const auto it = byName.constFind(lowerName);
        return it == byName.constEnd() ? nullptr : &it.value();
    }

private:
    QHash<QString, NameRecord> byName;
};

// A working copy of the selection that answers membership, "first other bundle of this name in
// the selection" and "remove the first occurrence" without scanning. Removed entries are only
// marked, so removal costs nothing per remaining entry; the list is rebuilt once at the end.
class VersionSelector::WorkingSelection
{
public:
    WorkingSelection(const QMap<QString, QList<Bundle *>> &conflicts,
                     const QList<Bundle *> &initial)
    {
        int nameId = 0;
        for (auto it = conflicts.cbegin(); it != conflicts.cend(); ++it, ++nameId) {
            nameIds.insert(it.key(), nameId);
            lists.push_back(it.value());
            for (int i = 0; i < it.value().size(); ++i)
                conflictPlaces[it.value().at(i)].append(qMakePair(nameId, i));
        }
        present.resize(lists.size());
        for (Bundle *bundle : initial)
            append(bundle);
    }

    bool contains(Bundle *bundle) const
    {
        const auto it = occurrences.constFind(bundle);
        return it != occurrences.constEnd() && it->head < it->positions.size();
    }

    // The first bundle of the name's conflict list, in list order, that is in the selection and
    // is not the member itself; null when there is none or the name has no conflict list.
    Bundle *firstOther(const QString &name, Bundle *member) const
    {
        const auto id = nameIds.constFind(name);
        if (id == nameIds.constEnd())
            return nullptr;
        const QList<Bundle *> &list = lists.at(id.value());
        for (int place : present.at(id.value())) {
            Bundle *other = list.at(place);
            if (other != member)
                return other;
        }
        return nullptr;
    }

    void append(Bundle *bundle)
    {
        Occurrences &occurrence = occurrences[bundle];
        const bool wasAbsent = occurrence.head == occurrence.positions.size();
        occurrence.positions.append(int(order.size()));
        order.push_back(bundle);
        alive.push_back(true);
        if (wasAbsent)
            markPresent(bundle, true);
    }

    void removeFirst(Bundle *bundle)
    {
        const auto it = occurrences.find(bundle);
        if (it == occurrences.end() || it->head == it->positions.size())
            return;
        alive[size_t(it->positions.at(it->head++))] = false;
        if (it->head == it->positions.size()) {
            it->positions.clear();
            it->head = 0;
            markPresent(bundle, false);
        }
    }

    QList<Bundle *> toList() const
    {
        QList<Bundle *> result;
        result.reserve(int(order.size()));
        for (size_t i = 0; i < order.size(); ++i) {
            if (alive[i])
                result.append(order[i]);
        }
        return result;
    }

private:
    void markPresent(Bundle *bundle, bool isPresent)
    {
        const auto places = conflictPlaces.constFind(bundle);
        if (places == conflictPlaces.constEnd())
            return;
        for (const auto &place : places.value()) {
            if (isPresent)
                present[size_t(place.first)].insert(place.second);
            else
                present[size_t(place.first)].erase(place.second);
        }
    }

    struct Occurrences
    {
        // Places in `order` of the live occurrences, ascending from head.
        QVector<int> positions;
        int head = 0;
    };

    std::vector<Bundle *> order;
    std::vector<bool> alive;
    QHash<Bundle *, Occurrences> occurrences;
    QHash<QString, int> nameIds;
    std::vector<QList<Bundle *>> lists;
    // For each conflict list, the places whose bundle is in the selection, in list order.
    std::vector<std::set<int>> present;
    QHash<Bundle *, QVector<QPair<int, int>>> conflictPlaces;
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

QList<Bundle *> VersionSelector::getCandidates() const
{
    return candidates;
}

QMap<QString, QList<Bundle *>> VersionSelector::getConflicts() const
{
    return conflicts;
}

QList<Bundle *> VersionSelector::selectBundles(const QList<Bundle *> &resolved)
{
    const QList<RecordEntry> entries = readRecord(recordPath);

    QHash<QString, QList<Bundle *>> nameGroups;
    for (Bundle *bundle : resolved)
        nameGroups[bundle->getName()].append(bundle);
    for (auto it = nameGroups.cbegin(); it != nameGroups.cend(); ++it) {
        if (it.value().size() >= 2)
            conflicts.insert(it.key(), it.value());
    }

    if (conflicts.isEmpty()) {
        selection = resolved;
        writeRecord(recordPath, selection);
        return selection;
    }

    {
        const RecordIndex index(entries);
        for (Bundle *bundle : resolved)
            classifyIndexed(bundle, index);
    }

    QList<QList<Bundle *>> groups;
    QSet<Bundle *> visited;
    const QList<Bundle *> pending = candidates;
    for (Bundle *candidate : pending) {
        if (visited.contains(candidate))
            continue;
        QList<Bundle *> group { candidate };
        QSet<Bundle *> inGroup { candidate };
        gatherIndexed(candidate, candidateSet, group, inGroup);
        visited.unite(inGroup);
        groups.append(group);
    }

    // A refused group leaves its working copy untouched, so trying every group on one shared
    // working selection gives what copying the selection for each group would.
    WorkingSelection working(conflicts, selection);
    for (const QList<Bundle *> &group : qAsConst(groups))
        tryAcceptIndexed(working, group);
    selection = working.toList();

    writeRecord(recordPath, selection);
    return selection;
}

void VersionSelector::classifyBundle(Bundle *bundle, const QList<RecordEntry> &entries)
{
    classifyIndexed(bundle, RecordIndex(entries));
}

void VersionSelector::classifyIndexed(Bundle *bundle, const RecordIndex &index)
{
    if (bundle->getState() != Resolved)
        return;
    const QString version = bundle->getVersion();
    bool candidate = false;
    bool chosen = false;
    const RecordIndex::NameRecord *record = index.find(bundle->getName().toLower());
    if (!record) {
        candidate = true;
    } else {
        const int exact = record->firstPosition.value(version.toLower(), record->count);
        chosen = exact < record->count;
        // Each entry of the name before the exact one (or every entry, when there is none)
        // makes the bundle a candidate when its major number is not above the bundle's.
        candidate = exact > 0 && record->lowestBefore.at(exact - 1) <= majorNumber(version);
    }
    if (candidate && !candidateSet.contains(bundle)) {
        candidateSet.insert(bundle);
        candidates.append(bundle);
    }
    if (chosen)
        selection.append(bundle);
}

void VersionSelector::gatherGroup(Bundle *bundle, const QList<Bundle *> &candidateList,
                                  QList<Bundle *> &group)
{
    const QSet<Bundle *> candidateMembers(candidateList.cbegin(), candidateList.cend());
    QSet<Bundle *> inGroup(group.cbegin(), group.cend());
    gatherIndexed(bundle, candidateMembers, group, inGroup);
}

void VersionSelector::gatherIndexed(Bundle *bundle, const QSet<Bundle *> &candidateMembers,
                                    QList<Bundle *> &group, QSet<Bundle *> &inGroup) const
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
    stack.push_back({ bundle->getDependsOn(), bundle->getUsedBy(), 0 });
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
        if (!candidateMembers.contains(neighbour) || inGroup.contains(neighbour))
            continue;
        inGroup.insert(neighbour);
        group.append(neighbour);
        stack.push_back({ neighbour->getDependsOn(), neighbour->getUsedBy(), 0 });
    }
}

bool VersionSelector::tryAcceptGroup(QList<Bundle *> &working, const QList<Bundle *> &group)
{
    WorkingSelection indexed(conflicts, working);
    if (!tryAcceptIndexed(indexed, group))
        return false;
    working = indexed.toList();
    return true;
}

bool VersionSelector::tryAcceptIndexed(WorkingSelection &working, const QList<Bundle *> &group)
{
    const QSet<Bundle *> inGroup(group.cbegin(), group.cend());
    for (Bundle *member : group) {
        const QList<Bundle *> users = member->getUsedBy();
        for (Bundle *user : users) {
            if (!working.contains(user) && !inGroup.contains(user))
                return false;
        }
    }

    QList<Bundle *> replaced;
    for (Bundle *member : group) {
        Bundle *other = working.firstOther(member->getName(), member);
        if (other && majorNumber(member->getVersion()) > majorNumber(other->getVersion()))
            replaced.append(other);
    }

    const QSet<Bundle *> replacedSet(replaced.cbegin(), replaced.cend());
    // A bundle with more distinct users than there are replaced bundles cannot have them all
    // replaced; testing that first keeps a refused replacement from walking long user lists.
    for (Bundle *old : qAsConst(replaced)) {
        if (distinctUsers(old).size() > replacedSet.size())
            return false;
    }
    for (Bundle *old : qAsConst(replaced)) {
        for (Bundle *user : distinctUsers(old)) {
            if (!replacedSet.contains(user))
                return false;
        }
    }

    for (Bundle *old : qAsConst(replaced))
        working.removeFirst(old);
    for (Bundle *member : group)
        working.append(member);
    return true;
}

const QVector<Bundle *> &VersionSelector::distinctUsers(Bundle *bundle)
{
    auto it = usersCache.find(bundle);
    if (it != usersCache.end())
        return it.value();
    QVector<Bundle *> users;
    QSet<Bundle *> seen;
    const QList<Bundle *> all = bundle->getUsedBy();
    for (Bundle *user : all) {
        if (!seen.contains(user)) {
            seen.insert(user);
            users.append(user);
        }
    }
    return usersCache.insert(bundle, users).value();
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

// Appends text as a JSON string. Printable ASCII other than the quotation mark and the backslash
// stands as it is; any other text is escaped by the JSON writer itself, so that every string
// reads exactly as the writer would put it.
static void appendJsonString(QByteArray &out, const QString &text)
{
    const ushort *chars = text.utf16();
    const int size = text.size();
    bool plain = true;
    for (int i = 0; i < size && plain; ++i)
        plain = chars[i] >= 0x20 && chars[i] < 0x7f && chars[i] != '"' && chars[i] != '\\';
    if (plain) {
        out.append('"');
        for (int i = 0; i < size; ++i)
            out.append(char(chars[i]));
        out.append('"');
        return;
    }
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    // The compact form of a one-string array is the string between "[" and "]".
    out.append(array.constData() + 1, array.size() - 2);
}

// The text QJsonDocument::toJson(Indented) gives for an array of one {"BundleName",
// "BundleVersion"} object per bundle, written directly: building the JSON tree of a large selection
// costs more than the rest of the selection.
static QByteArray indentedRecord(const QList<Bundle *> &bundles)
{
    QByteArray out;
    out.reserve(2 + bundles.size() * 64);
    out.append("[\n");
    for (int i = 0; i < bundles.size(); ++i) {
        out.append("    {\n        \"BundleName\": ");
        appendJsonString(out, bundles.at(i)->getName());
        out.append(",\n        \"BundleVersion\": ");
        appendJsonString(out, bundles.at(i)->getVersion());
        out.append(i + 1 < bundles.size() ? "\n    },\n" : "\n    }\n");
    }
    out.append("]\n");
    return out;
}

void VersionSelector::writeRecord(const QString &path, const QList<Bundle *> &bundles) const
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.isDir() || !info.absoluteDir().exists())
        return;
    // The save file would put a regular file in place of whatever stands at the path: a device
    // such as /dev/null, given to keep no record, would be replaced. Only a regular file, or
    // nothing, is replaced.
    if (info.exists() && !info.isFile())
        return;

    QByteArray bytes = indentedRecord(bundles);
    bytes.append('\n');

    // The new text goes to a temporary file beside the record and replaces it only when every
    // byte reached the disk, so a full disk or a crash never leaves a truncated record. commit()
    // alone can miss a failed final flush, hence the explicit flush.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        file.commit();
        return;
    }
    file.commit();
}
