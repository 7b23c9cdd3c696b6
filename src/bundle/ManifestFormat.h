#ifndef MANIFESTFORMAT_H
#define MANIFESTFORMAT_H

#include "BundleModel.h"
#include "FileAccess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The manifest format as the reader reads it, in one place: the keys, the validity rules, the
// limits and the reading of a file. The framework's reader and kvx check both use these, so a
// rule changed here changes in both.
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

// The rules a valid manifest keeps, in the order the validity test checks them. A manifest
// breaks a set of them (BrokenRules), empty when it is valid.
enum Rule : quint32 {
    LibrariesListed = 1, // "LoadDLL" holds at least one entry
    TypeKnown = 2, // "BundleType" is "onlyLoad" or "initialize", in any case
    NameGiven = 4, // "Bundle Name" is a non-empty string
    VersionGiven = 8, // "Bundle Version" is a non-empty string
    VersionForm = 16, // ... of four "."-separated fields, each empty, digits or "~"
    // No name, version, dependency name, dependency pattern or library entry is longer than its
    // limit below.
    WithinLimits = 32
};
using BrokenRules = quint32;

// The rules broken by what the reader took from a manifest.
BrokenRules brokenRules(const QString &name, const QString &version, qint32 type,
                        const QStringList &libraries, const QVector<DependencySpec> &dependencies);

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

// A manifest file as the reader reads it, before the JSON: what was found at the path and the
// text, as UTF-8 (the file's bytes decoded as a text stream decodes them), and the text decrypted
// with the build's key (empty when it does not decrypt).
struct Text
{
    enum Status { Read, Unopenable, Missing };
    Status status = Missing;
    FileAccess::ReadFailure failure; // why it was not read
    QByteArray fileText;
    QByteArray decrypted;
};
Text readText(const QString &path);

// The file the reader loads for a "LoadDLL" entry of the manifest at the path.
QString libraryPath(const QString &manifestPath, const QString &entry);

} // namespace ManifestFormat

#endif // MANIFESTFORMAT_H
