#include "ManifestReader.h"

#include "Bundle.h"
#include "CaseFolding.h"
#include "FileAccess.h"
#include "ManifestCipher.h"
#include "ManifestFields.h"
#include "ManifestFormat.h"
#include "TextDecoding.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

// How a manifest file becomes a bundle's fields, by three routes: the scanner over the decrypted
// or plain text, and the JSON document where the scanner stops. Both take the keys, words and
// limits from ManifestFormat; kvx check reads the file through readText and judges it by the same
// ManifestFormat, so it sees what the framework sees.

// ---------------------------------------------------------------------------------------------
// Manifest reading

// The top-level object of a JSON text given as UTF-8, or an empty object when the text does not
// parse or its top level is not an object.
static QJsonObject jsonObject(const QByteArray &utf8)
{
    if (utf8.isEmpty())
        return QJsonObject();
    return QJsonDocument::fromJson(utf8).object();
}

static bool isAscii(const QByteArray &bytes)
{
    return CaseFolding::isAsciiBytes(bytes.constData(), bytes.size());
}

// The file text encoded as UTF-8. The bytes are decoded as a text stream decodes them: UTF-8
// unless a byte-order mark says another Unicode form, the mark itself dropped, invalid sequences
// replaced. ASCII holds no mark and nothing to replace, so its bytes are already that encoding.
static QByteArray fileText(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return bytes;
    return unicodeText(bytes).toUtf8();
}

// Decrypts the file text; when that gives no members, the file text is read as plain JSON. The
// decrypted bytes go through a UTF-16 text like the file's, so invalid sequences are replaced.
static QJsonObject manifestObject(const QByteArray &text)
{
    QByteArray plain = decryptManifestBytes(text);
    if (!isAscii(plain))
        plain = utf8Text(plain).toUtf8();
    const QJsonObject decrypted = jsonObject(plain);
    if (!decrypted.isEmpty())
        return decrypted;
    return jsonObject(text);
}

// The same choice between the decrypted and the file text as manifestObject, with both read by the
// scanner; false when either text it needs is beyond the scanner, so that the caller reads the
// manifest through manifestObject instead. Building the JSON tree costs more than the rest of a
// manifest's reading together.
static bool scanManifest(const QByteArray &text, ManifestFields &fields)
{
    const QByteArray plain = decryptManifestBytes(text);
    if (!plain.isEmpty()) {
        const ManifestFields::Outcome decrypted = fields.read(plain);
        if (decrypted != ManifestFields::NoMembers)
            return decrypted == ManifestFields::Members;
    }
    return fields.read(text) != ManifestFields::NotHandled;
}

using ManifestFile = FileAccess::ReadOutcome;

// A manifest is a few hundred bytes. Larger files, and anything but a regular file, count as files
// that cannot be opened: no file in a bundle folder may stall the start or exhaust its memory.
static ManifestFile readManifestFile(const QString &path, FileAccess::FolderReader &reader,
                                     QByteArray &bytes, FileAccess::ReadFailure *failure = nullptr,
                                     FileAccess::Ownership *ownership = nullptr)
{
    const ManifestFile file = reader.read(path, maximumManifestSize, bytes, failure, ownership);
    if (file == ManifestFile::Read)
        FileAccess::dropCarriageReturns(bytes);
    return file;
}

// A reader's first file is read by its whole path, as readRegularFile reads it.
ManifestFile readManifestFile(const QString &path, QByteArray &bytes,
                              FileAccess::ReadFailure *failure)
{
    FileAccess::FolderReader reader;
    return readManifestFile(path, reader, bytes, failure);
}

ManifestReader::Text ManifestReader::readText(const QString &path)
{
    Text text;
    QByteArray bytes;
    switch (readManifestFile(path, bytes, &text.failure)) {
    case ManifestFile::Missing:
        return text;
    case ManifestFile::Unopenable:
        text.status = Text::Unopenable;
        return text;
    case ManifestFile::Read:
        break;
    }
    text.status = Text::Read;
    text.fileText = fileText(bytes);
    text.decrypted = decryptManifestBytes(text.fileText);
    if (!isAscii(text.decrypted))
        text.decrypted = utf8Text(text.decrypted).toUtf8();
    return text;
}

// Fills the new bundle's fields from a manifest file's bytes, as read from the file, and lists
// the keys it does not take into unknownKeys when that is not null.
static void readManifestBytes(Bundle &bundle, const QByteArray &bytes, UnknownKeys *unknownKeys)
{
    const QByteArray text = fileText(bytes);
    ManifestFields fields;
    fields.keepUnknownKeys = unknownKeys != nullptr;
    if (scanManifest(text, fields)) {
        bundle.setFields(std::move(fields.name), std::move(fields.version), fields.type,
                         std::move(fields.libraries), std::move(fields.dependencies));
        if (unknownKeys)
            *unknownKeys = std::move(fields.unknownKeys);
        return;
    }
    const QJsonObject manifest = manifestObject(text);
    ManifestReader::readObject(bundle, manifest);
    if (unknownKeys)
        *unknownKeys = unknownKeysOf(manifest);
}

bool ManifestReader::load(Bundle &bundle, const QString &path, FileAccess::ReadFailure *failure,
                          ManifestNotes *notes)
{
    if (notes)
        *notes = ManifestNotes();
    QByteArray bytes;
    FileAccess::FolderReader reader;
    const ManifestFile file
        = readManifestFile(path, reader, bytes, failure, notes ? &notes->file : nullptr);
    if (file == ManifestFile::Missing)
        return false;
    bundle.setManifestPath(path);
    if (file == ManifestFile::Read)
        readManifestBytes(bundle, bytes, notes ? &notes->unknownKeys : nullptr);
    const bool valid = bundle.validate();
    bundle.setState(valid ? Parsed : Invalid);
    return valid;
}

// The largest buffer a reader of many manifests keeps for the next file: many times a manifest,
// and no more memory than a few pages however large one file was.
constexpr int keptBufferSize = 64 * 1024;

bool ManifestReader::tryLoad(Bundle &bundle, const QString &path, FileAccess::FolderReader &reader,
                             QByteArray &buffer, ManifestNotes *notes)
{
    FileAccess::Ownership ownership;
    const ManifestFile file
        = readManifestFile(path, reader, buffer, nullptr, notes ? &ownership : nullptr);
    if (file == ManifestFile::Unopenable)
        return false;
    if (notes) {
        *notes = ManifestNotes();
        notes->file = ownership;
    }
    if (file == ManifestFile::Read) {
        bundle.setManifestPath(path);
        readManifestBytes(bundle, buffer, notes ? &notes->unknownKeys : nullptr);
        bundle.setState(bundle.validate() ? Parsed : Invalid);
    }
    if (buffer.capacity() > keptBufferSize)
        buffer = QByteArray();
    return true;
}

void ManifestReader::readObject(Bundle &bundle, const QJsonObject &manifest)
{
    using namespace ManifestFormat;
    QString name = keptText(manifest.value(keyText(NameKey)).toString(), maximumNameSize);
    QString version = keptText(manifest.value(keyText(VersionKey)).toString(), maximumVersionSize);
    const BundleType type = typeOf(manifest.value(keyText(TypeKey)).toString());

    // The texts and type replace the bundle's, the lists are appended to.
    const QJsonArray specs = manifest.value(keyText(DependenciesKey)).toArray();
    QVector<DependencySpec> dependencies = bundle.getDependencies();
    dependencies.reserve(dependencies.size() + specs.size());
    for (const QJsonValue &element : specs) {
        const QJsonObject entry = element.toObject();
        DependencySpec spec;
        spec.name = keptText(entry.value(keyText(NameKey)).toString(), maximumNameSize);
        spec.version = keptText(entry.value(keyText(VersionKey)).toString(), maximumVersionSize);
        spec.kind = kindOf(entry.value(keyText(KindKey)).toString());
        dependencies.append(spec);
    }

    const QJsonArray files = manifest.value(keyText(LibrariesKey)).toArray();
    QStringList libraries = bundle.getLibraries();
    libraries.reserve(libraries.size() + files.size());
    for (const QJsonValue &element : files)
        libraries.append(keptText(element.toString(), maximumLibrarySize));
    bundle.setFields(std::move(name), std::move(version), type, std::move(libraries),
                     std::move(dependencies));
}
