// A manifest file's bytes through the reader into a Bundle and its validity test, once as the file
// itself and once encrypted with the manifest key, so that the decrypted branch of the reader sees
// the fuzzer's JSON too. Where the text survives both roads unchanged, both bundles must agree.
// Each bundle must also be exactly what the reading rules give when every text goes through
// QJsonDocument, null texts included, whichever way the reader took.

#include "Bundle.h"
#include "FuzzSupport.h"
#include "LiteralReading.h"
#include "ManifestCipher.h"
#include "ManifestReader.h"

#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>

namespace {

void checkConsistent(const Bundle &bundle, bool loaded)
{
    require(loaded == bundle.validate(), "load returns the validity");
    require(bundle.getState() == (loaded ? Parsed : Invalid), "state follows the validity");
}

bool sameDependencies(const QVector<DependencySpec> &a, const QVector<DependencySpec> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].version != b[i].version || a[i].kind != b[i].kind)
            return false;
    }
    return true;
}

// Text that reads back from a plain file exactly as encryption takes it in: valid UTF-8 without a
// byte-order mark, NUL (where decryption cuts) or carriage return (dropped in text mode), and a
// JSON object, so that no reading of it as Base64 can compete.
bool survivesBothRoads(const QByteArray &bytes)
{
    if (bytes.contains('\0') || bytes.contains('\r') || bytes.startsWith("\xEF\xBB\xBF"))
        return false;
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        return false;
    return QJsonDocument::fromJson(bytes).isObject();
}

bool sameText(const QString &a, const QString &b)
{
    return a == b && a.isNull() == b.isNull();
}

// The reading rules taken literally (the differential tests' reference reading).
void requireLiteralReading(const Bundle &bundle, const QString &path)
{
    Bundle literal;
    require(readManifestLiterally(path, literal), "open the manifest again");
    require(sameText(bundle.getName(), literal.getName()), "the literal name");
    require(sameText(bundle.getVersion(), literal.getVersion()), "the literal version");
    require(bundle.getType() == literal.getType(), "the literal type");
    const QStringList libraries = bundle.getLibraries(), literalLibraries = literal.getLibraries();
    require(libraries.size() == literalLibraries.size(), "as many literal libraries");
    for (int i = 0; i < libraries.size(); ++i)
        require(sameText(libraries[i], literalLibraries[i]), "the literal libraries");
    const QVector<DependencySpec> specs = bundle.getDependencies(),
                                  literalSpecs = literal.getDependencies();
    require(specs.size() == literalSpecs.size(), "as many literal dependencies");
    for (int i = 0; i < specs.size(); ++i) {
        require(sameText(specs[i].name, literalSpecs[i].name)
                    && sameText(specs[i].version, literalSpecs[i].version)
                    && specs[i].kind == literalSpecs[i].kind,
                "the literal dependencies");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    installFuzzMessageHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString plainPath = fuzzFolder() + QStringLiteral("/plain.manifest");
    static const QString encryptedPath = fuzzFolder() + QStringLiteral("/encrypted.manifest");
    const QByteArray bytes = fuzzBytes(data, size);

    require(writeFuzzFile(plainPath, bytes), "write the plain manifest");
    Bundle plain;
    const bool plainLoaded = ManifestReader::load(plain, plainPath);
    checkConsistent(plain, plainLoaded);
    require(plain.getManifestPath() == plainPath, "the path is kept");
    requireLiteralReading(plain, plainPath);

    const QString encryptedText = encryptManifestText(QString::fromUtf8(bytes), manifestKey());
    require(writeFuzzFile(encryptedPath, encryptedText.toUtf8()), "write the encrypted manifest");
    Bundle encrypted;
    const bool encryptedLoaded = ManifestReader::load(encrypted, encryptedPath);
    checkConsistent(encrypted, encryptedLoaded);
    requireLiteralReading(encrypted, encryptedPath);

    if (survivesBothRoads(bytes)) {
        require(plainLoaded == encryptedLoaded, "both forms are equally valid");
        require(plain.getName() == encrypted.getName(), "both forms give the name");
        require(plain.getVersion() == encrypted.getVersion(), "both forms give the version");
        require(plain.getType() == encrypted.getType(), "both forms give the type");
        require(plain.getLibraries() == encrypted.getLibraries(), "both forms give the libraries");
        require(sameDependencies(plain.getDependencies(), encrypted.getDependencies()),
                "both forms give the dependencies");
    }
    return 0;
}
