#include "ManifestFields.h"

#include "JsonScanner.h"
#include "ManifestFormat.h"

#include <QJsonArray>
#include <QVarLengthArray>

#include <cstring>

namespace {

// How many units of a limited text the reader keeps: one past the limit tells it is too long.
constexpr int keptNameSize = ManifestFormat::maximumNameSize + 1;
constexpr int keptVersionSize = ManifestFormat::maximumVersionSize + 1;
constexpr int keptLibrarySize = ManifestFormat::maximumLibrarySize + 1;

bool isKey(const char *key, int keySize, const char *name, int nameSize)
{
    return keySize == nameSize && std::memcmp(key, name, size_t(nameSize)) == 0;
}

// Whether raw string bytes without escapes are the word in any case (word in lower case). An
// escape stands for a character that no keyword holds, so an escaped text is never one.
bool isWord(const char *raw, int rawSize, bool escaped, const char *word, int wordSize)
{
    return !escaped && rawSize == wordSize && qstrnicmp(raw, word, uint(wordSize)) == 0;
}

// The manifest members the reader takes, as bits of the set of members seen so far.
enum ManifestMember : unsigned {
    NameKey = 1,
    VersionKey = 2,
    TypeKey = 4,
    LibrariesKey = 8,
    DependenciesKey = 16,
};

// Which of the keys the reader takes this is; 0 for any other key. A key holding an escape has
// a character none of them holds.
unsigned manifestMemberOf(const char *key, int keySize, bool escaped)
{
    if (escaped)
        return 0;
    using namespace ManifestFormat;
    // The member when the key is `expected`, whose size the switch has matched.
    const auto member = [key, keySize](const char *expected, ManifestMember which) {
        return std::memcmp(key, expected, size_t(keySize)) == 0 ? unsigned(which) : 0u;
    };
    switch (keySize) {
    case ManifestFormat::keySize(nameKey):
        return member(nameKey, NameKey);
    case ManifestFormat::keySize(versionKey):
        return member(versionKey, VersionKey);
    case ManifestFormat::keySize(typeKey):
        return member(typeKey, TypeKey);
    case ManifestFormat::keySize(librariesKey):
        return member(librariesKey, LibrariesKey);
    case ManifestFormat::keySize(dependenciesKey):
        return member(dependenciesKey, DependenciesKey);
    default:
        return 0;
    }
}

// Notes a key the reader does not take, where the caller asked for them.
void noteUnknownKey(UnknownKeys *keys, const char *json, const char *key, int keySize, bool escaped,
                    int dependency)
{
    if (!keys)
        return;
    UnknownKey unknown;
    unknown.key = JsonScanner::decode(key, keySize, escaped);
    unknown.dependency = dependency;
    // The scanner hands over the bytes after the opening quotation mark.
    unknown.offset = int(key - json) - 1;
    keys->append(std::move(unknown));
}

// One "Dependencise" element: an object's members, or nothing for any other value. False when
// the scanner gives up. Keys it does not take go to unknown (when not null) under the element's
// index.
bool readDependency(JsonScanner &scanner, DependencySpec &spec, UnknownKeys *unknown,
                    const char *json, int element)
{
    if (scanner.peek() != '{') {
        scanner.skipValue();
        return scanner.isHandled();
    }
    scanner.beginObject();
    unsigned seen = 0;
    const char *key = nullptr;
    int keySize = 0;
    bool escaped = false;
    while (scanner.nextMember(key, keySize, escaped)) {
        unsigned which = 0;
        if (!escaped) {
            if (isKey(key, keySize, ManifestFormat::nameKey,
                      ManifestFormat::keySize(ManifestFormat::nameKey)))
                which = NameKey;
            else if (isKey(key, keySize, ManifestFormat::versionKey,
                           ManifestFormat::keySize(ManifestFormat::versionKey)))
                which = VersionKey;
            else if (isKey(key, keySize, ManifestFormat::kindKey,
                           ManifestFormat::keySize(ManifestFormat::kindKey)))
                which = TypeKey;
        }
        // The parser keeps the last of repeated keys; such a text is left to it.
        if (seen & which)
            return false;
        seen |= which;
        if (which == 0)
            noteUnknownKey(unknown, json, key, keySize, escaped, element);
        if (which == NameKey) {
            spec.name = scanner.stringValue(keptNameSize);
        } else if (which == VersionKey) {
            spec.version = scanner.stringValue(keptVersionSize);
        } else if (which == TypeKey) {
            const char *raw = nullptr;
            int rawSize = 0;
            bool rawEscaped = false;
            const bool isString = scanner.readString(raw, rawSize, rawEscaped);
            spec.kind
                = isString && isWord(raw, rawSize, rawEscaped, "optional", 8) ? Optional : Required;
        } else {
            scanner.skipValue();
        }
    }
    return scanner.isHandled();
}

// The type member's value; a value that is no string, or names no type, is no type.
BundleType readType(JsonScanner &scanner)
{
    const char *raw = nullptr;
    int rawSize = 0;
    bool rawEscaped = false;
    if (!scanner.readString(raw, rawSize, rawEscaped))
        return NoType;
    if (isWord(raw, rawSize, rawEscaped, "onlyload", 8))
        return OnlyLoad;
    if (isWord(raw, rawSize, rawEscaped, "initialize", 10))
        return Initialize;
    return NoType;
}

} // namespace

ManifestFields::Outcome ManifestFields::read(const QByteArray &json)
{
    unknownKeys.clear();
    UnknownKeys *unknown = keepUnknownKeys ? &unknownKeys : nullptr;
    const char *const text = json.constData();
    // Keys are listed only for a text read to its end.
    const auto notHandled = [this]() {
        unknownKeys.clear();
        return NotHandled;
    };
    JsonScanner scanner(json.constData(), json.size());
    const int first = scanner.peek();
    if (first == -1)
        return NoMembers;
    if (first != '{') {
        // A top-level value that starts with any other visible character is no object, whatever
        // follows; control characters and other bytes are the parser's to judge.
        return first > 0x20 && first < 0x7f ? NoMembers : NotHandled;
    }

    // Most manifests have one or two of each; the lists get their exact size once.
    QVarLengthArray<QString, 8> files;
    QVarLengthArray<DependencySpec, 8> specs;
    unsigned seen = 0;
    int members = 0;
    const char *key = nullptr;
    int keySize = 0;
    bool escaped = false;
    scanner.beginObject();
    while (scanner.nextMember(key, keySize, escaped)) {
        ++members;
        const unsigned which = manifestMemberOf(key, keySize, escaped);
        if (seen & which)
            return notHandled();
        seen |= which;
        switch (which) {
        case NameKey:
            name = scanner.stringValue(keptNameSize);
            break;
        case VersionKey:
            version = scanner.stringValue(keptVersionSize);
            break;
        case TypeKey:
            type = readType(scanner);
            break;
        case LibrariesKey:
            if (scanner.peek() != '[') {
                scanner.skipValue();
                break;
            }
            scanner.beginArray();
            while (scanner.nextElement())
                files.append(scanner.stringValue(keptLibrarySize));
            break;
        case DependenciesKey:
            if (scanner.peek() != '[') {
                scanner.skipValue();
                break;
            }
            scanner.beginArray();
            while (scanner.nextElement()) {
                specs.append(DependencySpec());
                if (!readDependency(scanner, specs.last(), unknown, text, specs.size() - 1))
                    return notHandled();
            }
            break;
        default:
            noteUnknownKey(unknown, text, key, keySize, escaped, -1);
            scanner.skipValue();
            break;
        }
    }
    if (!scanner.atEnd())
        return notHandled();
    if (members == 0)
        return NoMembers;
    if (!files.isEmpty()) {
        libraries.reserve(files.size());
        for (const QString &file : files)
            libraries.append(file);
    }
    if (!specs.isEmpty()) {
        dependencies.reserve(specs.size());
        for (DependencySpec &spec : specs)
            dependencies.append(std::move(spec));
    }
    return Members;
}

UnknownKeys unknownKeysOf(const QJsonObject &manifest)
{
    using namespace ManifestFormat;
    UnknownKeys keys;
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it) {
        const QString &key = it.key();
        if (key != QLatin1String(nameKey) && key != QLatin1String(versionKey)
            && key != QLatin1String(typeKey) && key != QLatin1String(librariesKey)
            && key != QLatin1String(dependenciesKey))
            keys.append({ key, -1, -1 });
    }
    const QJsonArray specs = manifest.value(QLatin1String(dependenciesKey)).toArray();
    for (int i = 0; i < specs.size(); ++i) {
        const QJsonObject entry = specs.at(i).toObject();
        for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
            const QString &key = it.key();
            if (key != QLatin1String(nameKey) && key != QLatin1String(versionKey)
                && key != QLatin1String(kindKey))
                keys.append({ key, i, -1 });
        }
    }
    return keys;
}
