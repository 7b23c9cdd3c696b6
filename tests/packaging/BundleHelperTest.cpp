// kvx_add_bundle and KVX_DEFINE_BUNDLE as the KVX build uses them: where the manifest lands, what
// it names, what the library exports and what getbundle returns.

#include "IBundleActivator.h"
#include "ManifestCipher.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

#include <gtest/gtest.h>

namespace {

using GetBundle = IBundleActivator *(*)();

// A file that cannot be opened gives a null string, which parses to an empty JSON object, so the
// callers' comparisons fail instead of crashing.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The directory comes from the library but the file name from the bundle, since a library's file
// name may carry a platform prefix and suffix: /x/libfoo.so with the name foo gives
// /x/foo.manifest.
QString manifestNextTo(const QString &libraryPath, const QString &bundleName)
{
    return QFileInfo(libraryPath).absolutePath() + QLatin1Char('/') + bundleName
        + QStringLiteral(".manifest");
}

// The manifest template filled in: the bundle's name and the library's own file name.
void expectManifestFor(const QString &json, const QString &libraryPath, const QString &bundleName)
{
    // Text that is not a JSON object becomes an empty object, whose missing values read as empty
    // strings and so fail the checks below.
    const QJsonObject manifest = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(manifest.value(QStringLiteral("Bundle Name")).toString(), bundleName);
    // The macro is a string literal joined to ".0" at compile time, so a project version of 1.2.3
    // is expected as 1.2.3.0.
    EXPECT_EQ(manifest.value(QStringLiteral("Bundle Version")).toString(),
              QStringLiteral(KVX_PROJECT_VERSION ".0"));
    const QJsonArray libraries = manifest.value(QStringLiteral("LoadDLL")).toArray();
    // A fatal failure here leaves only this helper, not the calling test, so callers make it their
    // last step.
    ASSERT_EQ(libraries.size(), 1);
    EXPECT_EQ(libraries.at(0).toString(), QFileInfo(libraryPath).fileName());
}

TEST(BundleHelper, PlainManifestStandsNextToTheLibraryAndNamesIt)
{
    const QString library = QStringLiteral(KVX_HELPER_BUNDLE);
    const QString manifestPath = manifestNextTo(library, QStringLiteral("kvx_helper_bundle"));
    ASSERT_TRUE(QFile::exists(manifestPath)) << qPrintable(manifestPath);
    expectManifestFor(readText(manifestPath), library, QStringLiteral("kvx_helper_bundle"));
}

TEST(BundleHelper, GetbundleIsTheOnlyExportAndReturnsANewActivatorPerCall)
{
    QLibrary library(QStringLiteral(KVX_HELPER_BUNDLE));
    ASSERT_TRUE(library.load()) << qPrintable(library.errorString());
    // The load above has succeeded and the function has C linkage, so its name is unmangled: a
    // null result means the symbol is hidden, not misspelt or missing with the library.
    EXPECT_EQ(library.resolve("kvxHelperProbe"), nullptr);
    // Nothing checks the signature behind the resolved address; GetBundle has to match the
    // function that KVX_DEFINE_BUNDLE defines.
    auto getbundle = reinterpret_cast<GetBundle>(library.resolve("getbundle"));
    ASSERT_NE(getbundle, nullptr);

    IBundleActivator *first = getbundle();
    IBundleActivator *second = getbundle();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Neither object has been deleted, so a reused address cannot blur the comparison: different
    // pointers mean two separate activators.
    EXPECT_NE(first, second);
    // Both are live activators: calling them must be safe.
    first->start();
    second->start();
}

// A manifest written from kvx_add_bundle's arguments says exactly what they say, escapes
// included, and the library target it names stands beside the bundle's own.
TEST(BundleHelper, ManifestWrittenFromTheArguments)
{
    const QString library = QStringLiteral(KVX_WRITTEN_BUNDLE);
    const QString manifestPath = manifestNextTo(library, QStringLiteral("kvx_helper_written"));
    const QJsonObject manifest = QJsonDocument::fromJson(readText(manifestPath).toUtf8()).object();
    // Stops at a missing file or broken JSON, which both end up as an empty object, before the
    // long comparison below.
    ASSERT_FALSE(manifest.isEmpty()) << qPrintable(manifestPath);
    // Whole objects are compared, so an extra key fails as surely as a missing one. Key order and
    // white space do not count, but array order does: the bundle's own library has to come before
    // the extra one in LoadDLL. The name holds real quotation marks and one backslash once C++ has
    // read the literal, so the manifest must have escaped them for the parsed text to match.
    const QJsonObject expected {
        { QStringLiteral("Bundle Name"), QStringLiteral("Helper \"written\" \\ here") },
        { QStringLiteral("Bundle Version"), QStringLiteral(KVX_PROJECT_VERSION ".0") },
        { QStringLiteral("BundleType"), QStringLiteral("onlyLoad") },
        { QStringLiteral("LoadDLL"),
          QJsonArray { QFileInfo(library).fileName(), QStringLiteral(KVX_WRITTEN_EXTRA) } },
        { QStringLiteral("Dependencise"),
          QJsonArray {
              QJsonObject { { QStringLiteral("Bundle Name"), QStringLiteral("Core Library") },
                            { QStringLiteral("Bundle Version"), QStringLiteral("1.~.~.~") },
                            { QStringLiteral("type"), QStringLiteral("Required") } },
              QJsonObject { { QStringLiteral("Bundle Name"), QStringLiteral("Log") },
                            { QStringLiteral("Bundle Version"), QStringLiteral("~.~.~.~") },
                            { QStringLiteral("type"), QStringLiteral("Optional") } } } },
    };
    EXPECT_EQ(manifest, expected) << qPrintable(readText(manifestPath));
    EXPECT_TRUE(QFile::exists(QFileInfo(library).absolutePath() + QLatin1Char('/')
                              + QStringLiteral(KVX_WRITTEN_EXTRA)));
}

#ifdef KVX_ENCRYPTED_BUNDLE
TEST(BundleHelper, EncryptedManifestIsWrittenWithTheLibrarysKey)
{
    const QString library = QStringLiteral(KVX_ENCRYPTED_BUNDLE);
    const QString manifestPath = manifestNextTo(library, QStringLiteral("kvx_helper_encrypted"));
    ASSERT_TRUE(QFile::exists(manifestPath)) << qPrintable(manifestPath);
    const QString stored = readText(manifestPath);
    // A key name that every plain manifest here contains must not be readable in the stored text.
    EXPECT_FALSE(stored.contains(QStringLiteral("Bundle Name")));
    // Decrypting with manifestKey() ties the key used when the manifest was written to the one
    // this test gets at run time; the result must then pass the same checks as a plain manifest.
    expectManifestFor(decryptManifestText(stored, manifestKey()), library,
                      QStringLiteral("kvx_helper_encrypted"));
}
#endif

} // namespace
