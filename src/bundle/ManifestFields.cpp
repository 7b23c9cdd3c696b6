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

using ManifestFormat::Key;

// A key as a bit of the set of members seen so far; 0 for a key the reader does not take. A key
// holding an escape is none of the reader's keys: none holds a character that needs one.
unsigned memberBit(Key key)
{
    return key == ManifestFormat::NoKey ? 0u : 1u << key;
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
        const Key member
            = escaped ? ManifestFormat::NoKey : ManifestFormat::dependencyKeyOf(key, keySize);
        const unsigned which = memberBit(member);
        // The parser keeps the last of repeated keys; such a text is left to it.
        if (seen & which)
            return false;
        seen |= which;
        if (which == 0)
            noteUnknownKey(unknown, json, key, keySize, escaped, element);
        if (member == ManifestFormat::NameKey) {
            spec.name = scanner.stringValue(keptNameSize);
        } else if (member == ManifestFormat::VersionKey) {
            spec.version = scanner.stringValue(keptVersionSize);
        } else if (member == ManifestFormat::KindKey) {
            const char *raw = nullptr;
            int rawSize = 0;
            bool rawEscaped = false;
            const bool isString = scanner.readString(raw, rawSize, rawEscaped);
            spec.kind = isString ? ManifestFormat::kindOf(raw, rawSize, rawEscaped) : Required;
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
    return ManifestFormat::typeOf(raw, rawSize, rawEscaped);
}

// Most manifests have one or two of each; the lists get their exact size once.
using Files = QVarLengthArray<QString, 8>;
using Specs = QVarLengthArray<DependencySpec, 8>;

// The "LoadDLL" member's entries; a value that is no array gives none.
void readLibraries(JsonScanner &scanner, Files &files)
{
    if (scanner.peek() != '[') {
        scanner.skipValue();
        return;
    }
    scanner.beginArray();
    while (scanner.nextElement())
        files.append(scanner.stringValue(keptLibrarySize));
}

// The "Dependencise" member's elements; a value that is no array gives none. False when the
// scanner gives up.
bool readDependencies(JsonScanner &scanner, Specs &specs, UnknownKeys *unknown, const char *json)
{
    if (scanner.peek() != '[') {
        scanner.skipValue();
        return true;
    }
    scanner.beginArray();
    while (scanner.nextElement()) {
        specs.append(DependencySpec());
        if (!readDependency(scanner, specs.last(), unknown, json, specs.size() - 1))
            return false;
    }
    return true;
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

    Files files;
    Specs specs;
    unsigned seen = 0;
    int members = 0;
    const char *key = nullptr;
    int keySize = 0;
    bool escaped = false;
    scanner.beginObject();
    while (scanner.nextMember(key, keySize, escaped)) {
        ++members;
        const Key member
            = escaped ? ManifestFormat::NoKey : ManifestFormat::manifestKeyOf(key, keySize);
        const unsigned which = memberBit(member);
        if (seen & which)
            return notHandled();
        seen |= which;
        switch (member) {
        case ManifestFormat::NameKey:
            name = scanner.stringValue(keptNameSize);
            break;
        case ManifestFormat::VersionKey:
            version = scanner.stringValue(keptVersionSize);
            break;
        case ManifestFormat::TypeKey:
            type = readType(scanner);
            break;
        case ManifestFormat::LibrariesKey:
            readLibraries(scanner, files);
            break;
        case ManifestFormat::DependenciesKey:
            if (!readDependencies(scanner, specs, unknown, text))
                return notHandled();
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
        if (manifestKeyOf(it.key()) == NoKey)
            keys.append({ it.key(), -1, -1 });
    }
    const QJsonArray specs = manifest.value(keyText(DependenciesKey)).toArray();
    for (int i = 0; i < specs.size(); ++i) {
        const QJsonObject entry = specs.at(i).toObject();
        for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
            if (dependencyKeyOf(it.key()) == NoKey)
                keys.append({ it.key(), i, -1 });
        }
    }
    return keys;
}
