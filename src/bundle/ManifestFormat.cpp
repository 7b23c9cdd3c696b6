/*
 * Recognises the keys and words of a bundle's manifest, judges the values read from it and
 * explains what is wrong with them. Keys and words can be looked up either as raw JSON bytes, for
 * the scanner route, or as QString, for the document route; both draw on the same constants.
 * brokenRules judges fields already read and answers with a set of bits, while inspect walks the
 * JSON object itself and answers with a list of findings that carry values and positions. A rule
 * changed in one of these two has to be changed in the other. The lookups and tests keep no state
 * between calls apart from two key lists, built once.
 */
#include "ManifestFormat.h"

#include "LibraryLocator.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstring>

namespace ManifestFormat {

namespace {

struct KeyText
{
    const char *text;
    int size;
};

// By Key.
constexpr KeyText keyTexts[] = { { nameKey, keySize(nameKey) },
                                 { versionKey, keySize(versionKey) },
                                 { typeKey, keySize(typeKey) },
                                 { librariesKey, keySize(librariesKey) },
                                 { dependenciesKey, keySize(dependenciesKey) },
                                 { kindKey, keySize(kindKey) },
                                 { "", 0 } };

bool isKeyBytes(const char *key, int size, Key which)
{
    // The key is used as an index unchecked, so the table's rows must stay in the order of the
    // enumerators.
    const KeyText &text = keyTexts[which];
    // The sizes are compared first, so memcmp cannot run past the end of either text.
    return size == text.size && std::memcmp(key, text.text, size_t(size)) == 0;
}

// Whether a text already in lower case is the ASCII word in any case.
bool isLowerWord(const QString &lower, const char *word)
{
    const int size = int(std::strlen(word));
    if (lower.size() != size)
        return false;
    for (int i = 0; i < size; ++i) {
        const char c = word[i];
        // Only the word is folded here, since it may be written with capitals; the text must come
        // through toLower beforehand, or its own capitals would fail the comparison.
        const char folded = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (lower.at(i).unicode() != ushort(folded))
            return false;
    }
    return true;
}

// Whether raw string bytes without escapes are the word in any case. An escape stands for a
// character that no word holds, so an escaped text is never one.
template<int wordSize>
bool isWordBytes(const char *raw, int size, bool escaped, const char (&word)[wordSize])
{
    // wordSize counts the literal's terminating null, so a word of eight letters arrives as an
    // array of nine and is compared with a size of eight. The size test also keeps the comparison
    // within the raw bytes, which end without a null.
    return !escaped && size == wordSize - 1 && qstrnicmp(raw, word, uint(size)) == 0;
}

bool isDigitRun(const QChar *chars, int size)
{
    // A run of no characters passes, so isDigits is true for an empty text and isVersionForm lets
    // an empty field through.
    for (int i = 0; i < size; ++i) {
        // A character beyond Latin-1 is no digit, whatever its Latin-1 substitute.
        if (chars[i].unicode() < '0' || chars[i].unicode() > '9')
            return false;
    }
    return true;
}

// A text exactly at its limit is valid. The scanner route keeps one unit past the limit, so a text
// it has cut still fails here; keeping only the limit itself would make an overlong text look
// valid.
bool withinLimits(const QString &name, const QString &version, const QStringList &libraries,
                  const QVector<DependencySpec> &dependencies)
{
    if (name.size() > maximumNameSize || version.size() > maximumVersionSize)
        return false;
    for (const QString &library : libraries) {
        if (library.size() > maximumLibrarySize)
            return false;
    }
    for (const DependencySpec &dependency : dependencies) {
        if (dependency.name.size() > maximumNameSize
            || dependency.version.size() > maximumVersionSize)
            return false;
    }
    return true;
}

} // namespace

QLatin1String keyText(Key key)
{
    // The result points into constant text and allocates nothing.
    return QLatin1String(keyTexts[key].text, keyTexts[key].size);
}

Key manifestKeyOf(const char *key, int size)
{
    // One comparison at most: the keys differ in size.
    switch (size) {
    case keySize(nameKey):
        // The size only selects a candidate; the bytes still decide. Two keys of equal size would
        // give duplicate case labels and not compile, so such a key needs another form of lookup.
        return isKeyBytes(key, size, NameKey) ? NameKey : NoKey;
    case keySize(versionKey):
        return isKeyBytes(key, size, VersionKey) ? VersionKey : NoKey;
    case keySize(typeKey):
        return isKeyBytes(key, size, TypeKey) ? TypeKey : NoKey;
    case keySize(librariesKey):
        return isKeyBytes(key, size, LibrariesKey) ? LibrariesKey : NoKey;
    case keySize(dependenciesKey):
        return isKeyBytes(key, size, DependenciesKey) ? DependenciesKey : NoKey;
    default:
        return NoKey;
    }
}

Key manifestKeyOf(const QString &key)
{
    // KindKey is left out because it belongs to a dependency's object; at the top level it counts
    // as unknown.
    for (Key which : { NameKey, VersionKey, TypeKey, LibrariesKey, DependenciesKey }) {
        if (key == keyText(which))
            return which;
    }
    return NoKey;
}

Key dependencyKeyOf(const char *key, int size)
{
    // The name and version keys are shared with the manifest's own object, so these few are tried
    // in turn.
    for (Key which : { NameKey, VersionKey, KindKey }) {
        if (isKeyBytes(key, size, which))
            return which;
    }
    return NoKey;
}

Key dependencyKeyOf(const QString &key)
{
    for (Key which : { NameKey, VersionKey, KindKey }) {
        if (key == keyText(which))
            return which;
    }
    return NoKey;
}

const QStringList &manifestKeys()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const QStringList keys { keyText(NameKey), keyText(VersionKey), keyText(TypeKey),
                                    keyText(LibrariesKey), keyText(DependenciesKey) };
    return keys;
}

const QStringList &dependencyKeys()
{
    static const QStringList keys { keyText(NameKey), keyText(VersionKey), keyText(KindKey) };
    return keys;
}

// Takes a plain integer, so a value outside the enumeration is possible; it gives the same empty
// word as NoType.
QLatin1String typeWord(qint32 type)
{
    if (type == OnlyLoad)
        return QLatin1String(onlyLoadWord);
    if (type == Initialize)
        return QLatin1String(initializeWord);
    return QLatin1String("");
}

QLatin1String kindWord(qint32 kind)
{
    // Whatever is not Optional reads as required, matching kindOf, which falls back to Required.
    return QLatin1String(kind == Optional ? optionalWord : requiredWord);
}

BundleType typeOf(const QString &text)
{
    const QString lower = text.toLower();
    if (isLowerWord(lower, onlyLoadWord))
        return OnlyLoad;
    if (isLowerWord(lower, initializeWord))
        return Initialize;
    return NoType;
}

BundleType typeOf(const char *raw, int size, bool escaped)
{
    if (isWordBytes(raw, size, escaped, onlyLoadWord))
        return OnlyLoad;
    if (isWordBytes(raw, size, escaped, initializeWord))
        return Initialize;
    return NoType;
}

DependencyKind kindOf(const QString &text)
{
    return isLowerWord(text.toLower(), optionalWord) ? Optional : Required;
}

DependencyKind kindOf(const char *raw, int size, bool escaped)
{
    return isWordBytes(raw, size, escaped, optionalWord) ? Optional : Required;
}

bool isKindWord(const QString &text)
{
    const QString lower = text.toLower();
    // kindOf cannot tell a misspelt word from the required one, as both give Required; this test
    // can, and inspectDependency uses it to remark on the misspelling.
    return isLowerWord(lower, requiredWord) || isLowerWord(lower, optionalWord);
}

bool isDigits(const QString &text)
{
    return isDigitRun(text.constData(), text.size());
}

// One pass over the text: every manifest's version is checked, and splitting it would allocate
// a list and four texts each time.
bool isVersionForm(const QString &version)
{
    const QChar *chars = version.constData();
    const int size = version.size();
    int fields = 0;
    int begin = 0;
    // The loop runs one step past the last character so that the end of the text closes the last
    // field as a dot would. For "1.~.3.4", of size 7, fields close at 1, 3, 5 and 7, which makes
    // four.
    for (int i = 0; i <= size; ++i) {
        if (i < size && chars[i] != QLatin1Char('.'))
            continue;
        const int length = i - begin;
        // The length is tested first, so chars[begin] is not read for an empty field at the end of
        // the text.
        const bool tilde = length == 1 && chars[begin] == QLatin1Char('~');
        // The count is raised before it is tested, so a fifth field ends the scan at once. Too few
        // fields show only after the loop: "1.2.3" leaves it with three, an empty text with one.
        if (++fields > 4 || (!tilde && !isDigitRun(chars + begin, length)))
            return false;
        begin = i + 1;
    }
    return fields == 4;
}

QString keptText(const QString &text, int limit)
{
    // One unit past the limit is enough for withinLimits to see that the text is too long, so a
    // text of that size needs no cut.
    if (text.size() <= limit + 1)
        return text;
    // A copy of the part kept: cutting the text itself would keep all of its memory.
    const bool pairCut = text.at(limit).isHighSurrogate() && text.at(limit + 1).isLowSurrogate();
    // Keeps a surrogate pair whole when the cut would fall inside it. With a limit of 4, a text of
    // 10 units keeps 5, or 6 if the units at 4 and 5 form a pair; either way it stays over the
    // limit. Reading at limit + 1 is in range because shorter texts have returned above.
    return text.left(limit + (pairCut ? 2 : 1));
}

BrokenRules brokenRules(const QString &name, const QString &version, qint32 type,
                        const QStringList &libraries, const QVector<DependencySpec> &dependencies)
{
    // Rules are gathered rather than stopping at the first one broken, so several bits can be set
    // together.
    BrokenRules broken = 0;
    if (libraries.isEmpty())
        broken |= LibrariesListed;
    if (type == NoType)
        broken |= TypeKnown;
    if (name.isEmpty())
        broken |= NameGiven;
    // An empty version breaks VersionGiven alone; without this order it would be reported as out
    // of form too.
    if (version.isEmpty())
        broken |= VersionGiven;
    else if (!isVersionForm(version))
        broken |= VersionForm;
    if (!withinLimits(name, version, libraries, dependencies))
        broken |= WithinLimits;
    return broken;
}

QString libraryPath(const QString &manifestPath, const QString &entry)
{
    return LibraryLocator::libraryPathIn(LibraryLocator::manifestFolder(manifestPath), entry);
}

// ---------------------------------------------------------------------------------------------
// What the format says of a manifest's object, rule by rule, in the words of values: kvx check
// names from these why a manifest is invalid. Each rule is the reader's: a finding with a rule
// stands exactly where brokenRules, given the fields the reader takes from the object, is not 0.

namespace {

// A rule of 0 makes the finding a remark that leaves the manifest valid. An entry of -1 means that
// the finding concerns the manifest's own member, not an element of a list.
Finding finding(Finding::What what, Rule rule, Key key, int entry = -1)
{
    Finding found;
    found.what = what;
    found.rule = rule;
    found.key = key;
    found.entry = entry;
    return found;
}

void addTooLong(QVector<Finding> &findings, Key key, int entry, const QString &text, int limit)
{
    // Must stay the same comparison as in withinLimits, or a finding could name a length that the
    // validity test accepts.
    if (text.size() <= limit)
        return;
    Finding found = finding(Finding::TooLong, WithinLimits, key, entry);
    found.value = text;
    found.size = text.size();
    found.limit = limit;
    findings.append(found);
}

void inspectLibraries(const QJsonValue &libraries, QVector<Finding> &findings)
{
    Finding broken = finding(Finding::Missing, LibrariesListed, LibrariesKey);
    broken.shape = libraries.type();
    // Three cases end here: no member, a value that is no array, and an empty array. The finding
    // starts as Missing and is renamed below when there is a value to speak of.
    if (libraries.isUndefined() || !libraries.isArray() || libraries.toArray().isEmpty()) {
        if (!libraries.isUndefined())
            broken.what = libraries.isArray() ? Finding::NoLibrary : Finding::NotArray;
        findings.append(broken);
        return;
    }
    const QJsonArray entries = libraries.toArray();
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonValue entry = entries.at(i);
        if (!entry.isString()) {
            // Only a remark, because the reader still adds an entry for such an element: a list
            // holding just the number 5 is not empty, so LibrariesListed is kept.
            Finding remark = finding(Finding::EntryNotString, Rule(0), LibrariesKey, i);
            remark.shape = entry.type();
            findings.append(remark);
            continue;
        }
        addTooLong(findings, LibrariesKey, i, entry.toString(), maximumLibrarySize);
    }
}

// A string member the validity test needs; false, with the finding, where it is not one.
bool inspectString(const QJsonValue &value, Key key, Rule rule, QVector<Finding> &findings)
{
    if (value.isString())
        return true;
    // The caller's rule is broken in both cases; the finding only tells an absent member from one
    // of the wrong type.
    Finding broken
        = finding(value.isUndefined() ? Finding::Missing : Finding::NotString, rule, key);
    broken.shape = value.type();
    findings.append(broken);
    return false;
}

void inspectType(const QJsonValue &type, QVector<Finding> &findings)
{
    // inspectString has to run first: when it fails it has already added its finding, and a second
    // one about the word would be misleading.
    if (!inspectString(type, TypeKey, TypeKnown, findings) || typeOf(type.toString()) != NoType)
        return;
    Finding broken = finding(Finding::UnknownType, TypeKnown, TypeKey);
    broken.value = type.toString();
    findings.append(broken);
}

void inspectName(const QJsonValue &name, QVector<Finding> &findings)
{
    if (!inspectString(name, NameKey, NameGiven, findings))
        return;
    // No return is needed after this, since an empty text cannot exceed the limit.
    if (name.toString().isEmpty())
        findings.append(finding(Finding::Empty, NameGiven, NameKey));
    addTooLong(findings, NameKey, -1, name.toString(), maximumNameSize);
}

// Where a version out of form first goes wrong: too many or too few fields, or a field that is
// neither digits nor "~".
Finding formFinding(const QString &version)
{
    // Expects a version that isVersionForm has refused. "1.2.3" stays a FieldCount with a count of
    // 3, while "1.2.x.4" becomes a BadField whose part is "x".
    Finding broken = finding(Finding::FieldCount, VersionForm, VersionKey);
    broken.value = version;
    // split keeps empty parts, so fields are counted here as isVersionForm counts them.
    const QStringList fields = version.split(QLatin1Char('.'));
    broken.count = fields.size();
    if (fields.size() != 4)
        return broken;
    broken.what = Finding::BadField;
    for (const QString &field : fields) {
        // Must accept the same fields as isVersionForm; otherwise the loop could blame a good
        // field or end without naming one.
        if (!isDigits(field) && field != QLatin1String("~")) {
            broken.part = field;
            break;
        }
    }
    return broken;
}

void inspectVersion(const QJsonValue &value, QVector<Finding> &findings)
{
    if (!inspectString(value, VersionKey, VersionGiven, findings))
        return;
    const QString version = value.toString();
    if (version.isEmpty()) {
        findings.append(finding(Finding::Empty, VersionGiven, VersionKey));
        return;
    }
    addTooLong(findings, VersionKey, -1, version, maximumVersionSize);
    // A version too long to be valid says so above; its form is not looked at.
    if (version.size() <= maximumVersionSize && !isVersionForm(version))
        findings.append(formFinding(version));
}

void inspectDependency(const QJsonValue &element, int index, QVector<Finding> &findings)
{
    if (!element.isObject()) {
        Finding remark = finding(Finding::DependencyNotObject, Rule(0), DependenciesKey, index);
        remark.shape = element.type();
        findings.append(remark);
        return;
    }
    const QJsonObject entry = element.toObject();
    // A name that is absent or no string comes out empty, so both are reported as
    // DependencyUnnamed below.
    const QString name = entry.value(keyText(NameKey)).toString();
    // Unlike the other findings on a dependency, an overlong name or version breaks a rule,
    // because withinLimits checks the dependencies as well.
    addTooLong(findings, NameKey, index, name, maximumNameSize);
    addTooLong(findings, VersionKey, index, entry.value(keyText(VersionKey)).toString(),
               maximumVersionSize);
    if (name.isEmpty())
        findings.append(finding(Finding::DependencyUnnamed, Rule(0), NameKey, index));
    const QJsonValue kind = entry.value(keyText(KindKey));
    // An absent kind is accepted silently. One that is no string gives an empty text and is
    // remarked on with an empty value; the reader takes it as Required, so no rule is broken.
    if (!kind.isUndefined() && !isKindWord(kind.toString())) {
        Finding remark = finding(Finding::UnknownKind, Rule(0), KindKey, index);
        remark.value = kind.toString();
        findings.append(remark);
    }
}

} // namespace

QVector<Finding> inspect(const QJsonObject &manifest)
{
    // Findings follow this fixed order of members, whatever their order in the object.
    QVector<Finding> findings;
    inspectLibraries(manifest.value(keyText(LibrariesKey)), findings);
    inspectType(manifest.value(keyText(TypeKey)), findings);
    inspectName(manifest.value(keyText(NameKey)), findings);
    inspectVersion(manifest.value(keyText(VersionKey)), findings);

    const QJsonValue dependencies = manifest.value(keyText(DependenciesKey));
    if (!dependencies.isUndefined() && !dependencies.isArray()) {
        Finding remark = finding(Finding::NotArray, Rule(0), DependenciesKey);
        remark.shape = dependencies.type();
        findings.append(remark);
    }
    // toArray gives an empty array for an absent member or a value of another type, so the loop is
    // then skipped.
    const QJsonArray entries = dependencies.toArray();
    for (int i = 0; i < entries.size(); ++i)
        inspectDependency(entries.at(i), i, findings);
    return findings;
}

bool breaksRules(const QVector<Finding> &findings)
{
    for (const Finding &found : findings) {
        // Remarks carry rule 0 and are passed over, so a list that is not empty can still belong
        // to a valid manifest.
        if (found.rule != 0)
            return true;
    }
    return false;
}

} // namespace ManifestFormat
