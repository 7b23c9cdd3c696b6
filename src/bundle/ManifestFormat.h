#ifndef MANIFESTFORMAT_H
#define MANIFESTFORMAT_H

#include "BundleModel.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

class QJsonObject;

// The manifest format in one place: its keys, its words, its limits and its validity rules. The
// framework's reader and kvx check both ask these, so a rule changed here changes in both, and
// the checker only puts into words what they answer.
namespace ManifestFormat {

// The keys of a manifest's object, as the reader takes them (exact case).
constexpr char nameKey[] = "Bundle Name";
constexpr char versionKey[] = "Bundle Version";
constexpr char typeKey[] = "BundleType";
constexpr char librariesKey[] = "LoadDLL";
constexpr char dependenciesKey[] = "Dependencise"; // spelled so
// The keys of one "Dependencise" element: nameKey, versionKey and this one.
constexpr char kindKey[] = "type";

constexpr int keySize(const char *key)
{
    return *key ? 1 + keySize(key + 1) : 0;
}

// The keys as values: a manifest's object takes NameKey to DependenciesKey, a "Dependencise"
// element NameKey, VersionKey and KindKey.
enum Key : quint8 { NameKey, VersionKey, TypeKey, LibrariesKey, DependenciesKey, KindKey, NoKey };

// The text of a key; empty for NoKey.
QLatin1String keyText(Key key);
// Which key of a manifest's own object the text is, or NoKey. The bytes form is for raw UTF-8
// key bytes without escapes.
Key manifestKeyOf(const char *key, int size);
Key manifestKeyOf(const QString &key);
// Which key of a "Dependencise" element the text is, or NoKey.
Key dependencyKeyOf(const char *key, int size);
Key dependencyKeyOf(const QString &key);
// The keys in the order above, as texts: what a manifest or a dependency may hold.
const QStringList &manifestKeys();
const QStringList &dependencyKeys();

// The words of "BundleType" ("onlyLoad", "initialize") and of a dependency's "type"
// ("Required", "Optional"), as written in manifests; any case reads as them.
constexpr char onlyLoadWord[] = "onlyLoad";
constexpr char initializeWord[] = "initialize";
constexpr char requiredWord[] = "Required";
constexpr char optionalWord[] = "Optional";

// The word of a type; empty for NoType.
QLatin1String typeWord(qint32 type);
// The word of a kind; anything but Optional is Required.
QLatin1String kindWord(qint32 kind);
// The type a "BundleType" text gives: a type word in any case gives its type, anything else
// NoType. The bytes form takes raw UTF-8 string bytes; an escaped text is never a word.
BundleType typeOf(const QString &text);
BundleType typeOf(const char *raw, int size, bool escaped);
// The kind a dependency's "type" text gives: "Optional" in any case gives Optional, anything
// else Required.
DependencyKind kindOf(const QString &text);
DependencyKind kindOf(const char *raw, int size, bool escaped);
// True when the text is one of the kind words in any case.
bool isKindWord(const QString &text);

// True when the text, converted to Latin-1, holds only the ASCII digits 0 to 9 (the empty text
// included).
bool isDigits(const QString &text);
// True when the text is in the version form of a bundle's own version: four "."-separated fields,
// each empty, ASCII digits or "~".
bool isVersionForm(const QString &version);

// The longest texts a valid manifest holds, in UTF-16 units (a character beyond the Basic
// Multilingual Plane counts two). Whatever the framework and kvx make of a bundle's texts (the
// record's entries, the reasons that name other bundles, the rows of a table or a report) is then
// bounded for each bundle, so that memory stays within a small multiple of the bytes read whatever
// the manifests hold, and a record a start writes is never too large for the next start to read.
// A name or a version labels a bundle: 255 is the longest file name most file systems take, so a
// name can always name a bundle's folder or library as well. A library entry is a path: 4096 bytes
// is the longest path Linux opens.
constexpr int maximumNameSize = 255; // "Bundle Name", and each dependency's "Bundle Name"
constexpr int maximumVersionSize = 255; // "Bundle Version", and each dependency's pattern
constexpr int maximumLibrarySize = 4096; // each "LoadDLL" entry

// The text as the reader keeps it: whole when it is no longer than `limit`, otherwise its first
// limit + 1 units (a surrogate pair kept whole), which tell that it is too long and hold no more
// memory than a text within the limit.
QString keptText(const QString &text, int limit);

// The largest manifest file the reader opens: a bound on what one file can make it allocate.
constexpr qint64 maximumSize = 64 * 1024 * 1024;

// The rules a valid manifest keeps, in the order the validity test checks them. A manifest
// breaks a set of them (BrokenRules), empty when it is valid.
enum Rule : quint32 {
    LibrariesListed = 1, // "LoadDLL" holds at least one entry
    TypeKnown = 2, // "BundleType" is a type word, in any case
    NameGiven = 4, // "Bundle Name" is a non-empty string
    VersionGiven = 8, // "Bundle Version" is a non-empty string
    VersionForm = 16, // ... of four "."-separated fields, each empty, digits or "~"
    // No name, version, dependency name, dependency pattern or library entry is longer than its
    // limit above.
    WithinLimits = 32
};
using BrokenRules = quint32;

// The rules broken by what the reader took from a manifest.
BrokenRules brokenRules(const QString &name, const QString &version, qint32 type,
                        const QStringList &libraries, const QVector<DependencySpec> &dependencies);

// One thing the format has to say about a manifest's object: a broken rule (`rule` set: the
// manifest is invalid), or a remark on a value the reader reads otherwise than it seems written
// (`rule` 0: the manifest stays valid).
struct Finding
{
    enum What : quint8 {
        // Broken rules.
        Missing, // the key is absent
        NotString, // the key's value is of `shape`, not a string
        NotArray, // "LoadDLL" is of `shape`; as a remark: "Dependencise" is
        Empty, // the key's string is empty
        NoLibrary, // "LoadDLL" is an empty array
        UnknownType, // "BundleType" `value` is no type word
        TooLong, // `value` is `size` units long, more than `limit`
        FieldCount, // "Bundle Version" `value` has `count` fields, not four
        BadField, // "Bundle Version" `value` has `part`, neither digits nor "~"
        // Remarks.
        EntryNotString, // "LoadDLL" entry `entry` is of `shape`, not a file name
        DependencyNotObject, // dependency `entry` is of `shape`: a Required one without a name
        DependencyUnnamed, // dependency `entry` has no name: no bundle satisfies it
        UnknownKind // dependency `entry`'s "type" `value` is no kind word: it counts as Required
    };
    What what = Missing;
    Rule rule = Rule(0);
    Key key
        = NoKey; // whose value it is about (a dependency's name or pattern: NameKey, VersionKey)
    int entry = -1; // the "LoadDLL" entry's or the dependency's index; -1 for the manifest's own
    QJsonValue::Type shape = QJsonValue::Undefined;
    QString value; // the offending text, whole
    int size = 0;
    int limit = 0;
    int count = 0;
    QString part;
};

// What the format says of a manifest's object, in this order: "LoadDLL" (each entry in turn),
// "BundleType", "Bundle Name", "Bundle Version", then each dependency in turn. Every broken rule
// is named, not only the first; the manifest is valid exactly when no finding has a rule, which
// is when the reader's fields for the object break no rule.
QVector<Finding> inspect(const QJsonObject &manifest);
// True when one of the findings is a broken rule.
bool breaksRules(const QVector<Finding> &findings);

// The file the reader loads for a "LoadDLL" entry of the manifest at the path.
QString libraryPath(const QString &manifestPath, const QString &entry);

} // namespace ManifestFormat

#endif // MANIFESTFORMAT_H
