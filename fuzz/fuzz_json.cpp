// A JSON text through the scanner and through QJsonDocument: whatever the scanner takes must be a
// document the parser takes too, and whatever the manifest reader makes of it with the scanner
// must be exactly what readObject makes of the parser's object, null texts included; the format's
// findings on that object give the reader's verdict; the keys it does not take are those of the
// parser's object, each found where the scanner says.

#include "Bundle.h"
#include "FuzzSupport.h"
#include "JsonScanner.h"
#include "ManifestFields.h"
#include "ManifestFormat.h"
#include "ManifestReader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

bool sameText(const QString &a, const QString &b)
{
    return a == b && a.isNull() == b.isNull();
}

bool sameTexts(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameText(a[i], b[i]))
            return false;
    }
    return true;
}

bool sameDependencies(const QVector<DependencySpec> &a, const QVector<DependencySpec> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameText(a[i].name, b[i].name) || !sameText(a[i].version, b[i].version)
            || a[i].kind != b[i].kind)
            return false;
    }
    return true;
}

// The keys as "element:key" texts, sorted without repeats (the parser keeps one member per key).
QStringList keyTexts(const UnknownKeys &keys)
{
    QStringList texts;
    for (const UnknownKey &key : keys)
        texts << QString::number(key.dependency) + QLatin1Char(':') + key.key;
    texts.sort();
    texts.removeDuplicates();
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    installFuzzMessageHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);

    // The scanner's subset lies inside the parser's: a whole container it takes parses cleanly.
    JsonScanner scanner(bytes.constData(), bytes.size());
    const int first = scanner.peek();
    scanner.skipValue();
    if (scanner.atEnd() && (first == '{' || first == '[')) {
        QJsonParseError error;
        QJsonDocument::fromJson(bytes, &error);
        require(error.error == QJsonParseError::NoError, "the parser takes what the scanner takes");
    }

    ManifestFields fields;
    fields.keepUnknownKeys = true;
    const ManifestFields::Outcome outcome = fields.read(bytes);
    if (outcome == ManifestFields::NotHandled) {
        require(fields.unknownKeys.isEmpty(), "no keys listed for a text left to the parser");
        return 0;
    }
    const QJsonObject object
        = bytes.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(bytes).object();
    require((outcome == ManifestFields::Members) == !object.isEmpty(),
            "members exactly where the parser's object has some");
    Bundle bundle;
    ManifestReader::readObject(bundle, object);
    require(sameText(fields.name, bundle.getName()), "the name");
    require(sameText(fields.version, bundle.getVersion()), "the version");
    require(fields.type == bundle.getType(), "the type");
    require(sameTexts(fields.libraries, bundle.getLibraries()), "the libraries");
    require(sameDependencies(fields.dependencies, bundle.getDependencies()), "the dependencies");
    require(ManifestFormat::breaksRules(ManifestFormat::inspect(object)) == !bundle.validate(),
            "the format's findings give the reader's verdict");
    require(keyTexts(fields.unknownKeys) == keyTexts(unknownKeysOf(object)), "the unknown keys");
    for (const UnknownKey &key : qAsConst(fields.unknownKeys)) {
        require(key.offset >= 0 && key.offset < bytes.size(), "a key's place inside the text");
        JsonScanner atKey(bytes.constData() + key.offset, bytes.size() - key.offset);
        require(atKey.stringValue() == key.key, "the key where its place says");
    }
    return 0;
}
