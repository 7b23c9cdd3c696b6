/*
 * Writes manifests into a test folder, loads them into bundles and checks what the bundles then
 * hold. Most tests go through ManifestReader::load, which reads the file, fills the fields and
 * settles the state; the last ones call the field-reading steps directly to show what those leave,
 * overwrite or append. Field contents are compared as one line of text from describe(). Failures
 * come in two sorts, told apart by the manifest path: a missing file leaves it empty, while a file
 * that is unreadable or malformed is still recorded.
 */
#include "ManifestReader.h"
#include "Bundle.h"
#include "LiteralReading.h"
#include "ManifestCipher.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Valid except for the missing libraries. The type is "initialize", which shows as 2 in the
// expected texts.
const char *const base
    = R"("Bundle Name": "Logger", "Bundle Version": "1.0.0.0", "BundleType": "initialize")";

// The rest brings its own leading comma, so an empty rest still gives well-formed JSON.
QByteArray withBase(const char *rest)
{
    return QByteArray("{") + base + rest + "}";
}

// The fields of a bundle as one comparable text.
QString describe(const Bundle &bundle)
{
    // The order is state, name, version, type, libraries. State 0 is an invalid bundle and 1 a
    // loaded one.
    QStringList parts { QString::number(bundle.getState()), bundle.getName(), bundle.getVersion(),
                        QString::number(bundle.getType()),
                        bundle.getLibraries().join(QLatin1Char('|')) };
    // Missing texts leave only the blanks between them: a dependency with nothing but the name Y
    // gives "[Y  0]", and one with no usable key "[  0]". Kind 0 is Required, 1 Optional.
    for (const DependencySpec &spec : bundle.getDependencies())
        parts << QStringLiteral("[%1 %2 %3]").arg(spec.name, spec.version).arg(spec.kind);
    return parts.join(QLatin1Char(';'));
}

struct KeyCase
{
    const char *what;
    QByteArray json;
    QString expected; // describe() of the loaded bundle
};

// Holds nothing; it only ties the cases to the test below.
class KeyRules : public testing::TestWithParam<KeyCase>
{
};

TEST_P(KeyRules, ReadAsWritten)
{
    const KeyCase &c = GetParam();
    TestFolder folder;
    Bundle bundle;
    // The result is not checked here, since some cases are meant to fail; the state at the head of
    // the text tells which.
    ManifestReader::load(bundle, folder.write(QStringLiteral("k.manifest"), c.json));
    EXPECT_EQ(describe(bundle), c.expected) << c.what;
}

// A value of the wrong type reads as empty rather than stopping the load: LoadDLL [7, "b"] gives
// "|b", an empty first library and then b. The bundle becomes invalid only if a required field is
// lost that way, as with a version written as a number. Keys match by exact case, and dependencies
// are read only from "Dependencise".
INSTANTIATE_TEST_SUITE_P(
    Manifest, KeyRules,
    testing::Values(
        KeyCase { "full", withBase(R"(, "LoadDLL": ["a.dll", "b.dll"], "Dependencise": [
            {"Bundle Name": "Core", "Bundle Version": "1.~.~.~", "type": "Required"},
            {"Bundle Name": "Opt", "Bundle Version": "2", "type": "OPTIONAL"},
            {"Bundle Name": "X", "Bundle Version": "3", "type": "maybe"},
            {"Bundle Name": "Y"}])"),
                  "1;Logger;1.0.0.0;2;a.dll|b.dll;[Core 1.~.~.~ 0];[Opt 2 1];[X 3 0];[Y  0]" },
        KeyCase { "dependencies under another key", withBase(R"(, "LoadDLL": ["a"],
            "Dependencies": [{"Bundle Name": "Core"}])"),
                  "1;Logger;1.0.0.0;2;a" },
        KeyCase { "dependency element not an object", withBase(R"(, "LoadDLL": ["a"],
            "Dependencise": ["Core", 5])"),
                  "1;Logger;1.0.0.0;2;a;[  0];[  0]" },
        KeyCase { "dependencies not an array", withBase(R"(, "LoadDLL": ["a"],
            "Dependencise": {"Bundle Name": "Core"})"),
                  "1;Logger;1.0.0.0;2;a" },
        KeyCase { "dependency keys mistyped", withBase(R"(, "LoadDLL": ["a"],
            "Dependencise": [{"Bundle Name": 1, "Bundle Version": [], "type": true}])"),
                  "1;Logger;1.0.0.0;2;a;[  0]" },
        KeyCase { "LoadDLL as a string", withBase(R"(, "LoadDLL": "a.dll")"),
                  "0;Logger;1.0.0.0;2;" },
        KeyCase { "LoadDLL holding a number", withBase(R"(, "LoadDLL": [7, "b"])"),
                  "1;Logger;1.0.0.0;2;|b" },
        KeyCase {
            "version as a number",
            R"({"Bundle Name": "A", "Bundle Version": 1, "BundleType": "onlyLoad", "LoadDLL": ["a"]})",
            "0;A;;1;a" },
        KeyCase {
            "keys in another case",
            R"({"bundle name": "A", "Bundle Version": "1.0.0.0", "bundletype": "onlyLoad", "LoadDLL": ["a"]})",
            "0;;1.0.0.0;0;a" },
        KeyCase {
            "type not a string",
            R"({"Bundle Name": "A", "Bundle Version": "1.0.0.0", "BundleType": 1, "LoadDLL": ["a"]})",
            "0;A;1.0.0.0;0;a" },
        KeyCase { "CRLF line ends",
                  "{\r\n\"Bundle Name\": \"A\",\r\n\"Bundle Version\": \"1.0.0.0\",\r\n"
                  "\"BundleType\": \"onlyLoad\",\r\n\"LoadDLL\": [\"a\"]\r\n}\r\n",
                  "1;A;1.0.0.0;1;a" },
        KeyCase { "byte-order mark",
                  "\xef\xbb\xbf{\"Bundle Name\": \"A\", \"Bundle Version\": \"1.0.0.0\", "
                  "\"BundleType\": \"onlyLoad\", \"LoadDLL\": [\"a\"]}",
                  "1;A;1.0.0.0;1;a" }));

TEST(ManifestReader, EncryptedManifestGivesTheSameBundleAsPlain)
{
    const QByteArray json = withBase(R"(, "LoadDLL": ["a.dll"], "Dependencise": [
        {"Bundle Name": "Core", "Bundle Version": "1.~.~.~", "type": "Optional"}])");
    const QString encrypted = encryptManifestText(QString::fromUtf8(json), manifestKey());
    // An empty result means that there is nothing to compare, so the test is skipped rather than
    // failed.
    if (encrypted.isEmpty())
        GTEST_SKIP() << "this build has no manifest cipher";
    TestFolder folder;
    Bundle plain, secret;
    ASSERT_TRUE(ManifestReader::load(plain, folder.write(QStringLiteral("p.manifest"), json)));
    ASSERT_TRUE(ManifestReader::load(
        secret, folder.write(QStringLiteral("s.manifest"), encrypted.toUtf8())));
    // Were the two files the same, the comparison below would prove nothing about decryption.
    EXPECT_NE(encrypted.toUtf8(), json);
    EXPECT_EQ(describe(secret), describe(plain));
}

// Each of these costs only its own bundle: Invalid, no message, no crash.
TEST(ManifestReader, MalformedFilesGiveInvalidBundles)
{
    // A manifest that would load, so each case built from it fails only for what was done to it.
    const QByteArray valid = withBase(R"(, "LoadDLL": ["a"])");
    QByteArray junk(4096, '\0');
    // 131 is odd, so every run of 256 bytes holds each byte value once, zero included. The junk is
    // the same in every run of the test.
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 131 + 7) & 0xff);
    // 32 MiB of one unfinished object: the name is closed, the brace never is.
    QByteArray huge = "{\"Bundle Name\": \"" + QByteArray(32 << 20, 'x') + "\"";
    // A key other than the build's, whatever the build's is: each character shifted by one within
    // the printable ASCII range, so that no character stays the same.
    QString otherKey = manifestKey();
    for (QChar &c : otherKey)
        c = QChar(c.unicode() == '~' ? ushort(' ') : ushort(c.unicode() + 1));
    ASSERT_NE(otherKey, manifestKey());
    // Without a cipher in the build this is empty, and the case becomes the same as the empty
    // file, which must be invalid too.
    const QString foreign = encryptManifestText(QString::fromUtf8(valid), otherKey);
    // In the UTF-8 case it is the version that fails: its last field decodes to a replacement
    // character, which is neither digits nor "~". Bad bytes in the name alone would be accepted,
    // as the next test shows.
    const QList<QPair<const char *, QByteArray>> cases {
        { "empty", QByteArray() },
        { "not JSON", "Bundle Name = Logger" },
        { "top-level array", "[" + valid + "]" },
        { "top-level string", "\"text\"" },
        { "empty object", "{}" },
        { "truncated", valid.left(valid.size() / 2) },
        { "binary junk", junk },
        { "invalid UTF-8 in a value",
          "{\"Bundle Name\": \"\xff\xfe\", \"Bundle Version\": \"1.0.0.\xc3\", "
          "\"BundleType\": \"onlyLoad\", \"LoadDLL\": [\"a\"]}" },
        { "huge unterminated", huge },
        { "foreign key", foreign.toUtf8() },
        { "Base64 that is not a manifest", "QUJDREVGR0hJSktMTU5PUA==" },
    };
    TestFolder folder;
    int index = 0;
    for (const auto &c : cases) {
        Bundle bundle;
        // The index gives each case a file of its own.
        const QString path = folder.write(QStringLiteral("m%1.manifest").arg(index++), c.second);
        EXPECT_FALSE(ManifestReader::load(bundle, path)) << c.first;
        EXPECT_EQ(bundle.getState(), Invalid) << c.first;
        // The path is kept although the load failed, so the invalid bundle can still be traced to
        // its file.
        EXPECT_EQ(bundle.getManifestPath(), path) << c.first;
    }
}

TEST(ManifestReader, InvalidUtf8IsReplacedNotFatal)
{
    // A stray byte inside a name decodes to a replacement character; the manifest stays valid.
    TestFolder folder;
    Bundle bundle;
    ASSERT_TRUE(ManifestReader::load(
        bundle,
        folder.write(
            QStringLiteral("u.manifest"),
            "{\"Bundle Name\": \"A\xff\", \"Bundle Version\": \"1.0.0.0\", \"BundleType\": "
            "\"onlyLoad\", \"LoadDLL\": [\"a\"]}")));
    // One stray byte gives exactly one U+FFFD, and the letter before it survives.
    EXPECT_EQ(bundle.getName(), QStringLiteral("A") + QChar(0xfffd));
}

TEST(ManifestReader, MissingFileChangesNothing)
{
    TestFolder folder;
    // An empty path is treated like the path of a file that is not there.
    for (const QString &path : { folder.filePath(QStringLiteral("none.manifest")), QString() }) {
        Bundle bundle;
        EXPECT_FALSE(ManifestReader::load(bundle, path));
        EXPECT_EQ(bundle.getState(), Invalid);
        // Unlike a malformed file, a missing one is not recorded in the bundle.
        EXPECT_TRUE(bundle.getManifestPath().isEmpty());
    }
}

// Root can open a file of mode 000, so a directory stands in for "exists but cannot be opened".
TEST(ManifestReader, PathThatCannotBeOpenedKeepsItsPathAndIsInvalid)
{
    TestFolder folder;
    // The folder has a manifest's name, so the path exists but opening it as a file fails.
    const QString path = folder.mkdir(QStringLiteral("x.manifest"));
    Bundle bundle;
    EXPECT_FALSE(ManifestReader::load(bundle, path));
    EXPECT_EQ(bundle.getState(), Invalid);
    EXPECT_EQ(bundle.getManifestPath(), path);
    EXPECT_TRUE(bundle.getName().isEmpty());
}

TEST(ManifestReader, ReadManifestLeavesFieldsWhenTheFileCannotBeOpened)
{
    TestFolder folder;
    Bundle bundle;
    // Fills the fields first, so that the two reads below have something to keep or to overwrite.
    ManifestReader::readObject(bundle, QJsonDocument::fromJson(withBase("")).object());
    // A failed open must return before any field is set.
    readManifestFields(bundle, folder.mkdir(QStringLiteral("d.manifest")));
    EXPECT_EQ(bundle.getName(), QStringLiteral("Logger"));

    // No file at all reads as an empty text, which overwrites the texts.
    readManifestFields(bundle, folder.filePath(QStringLiteral("gone.manifest")));
    EXPECT_TRUE(bundle.getName().isEmpty());
    // The type goes with the texts: an empty text names no type.
    EXPECT_EQ(bundle.getType(), NoType);
}

// Reading adds to the libraries and dependencies but replaces the single fields. A bundle read
// twice holds each entry twice, so each manifest needs a new Bundle.
TEST(ManifestReader, ParseAppendsToTheLists)
{
    Bundle bundle;
    const QJsonObject object
        = QJsonDocument::fromJson(withBase(R"(, "LoadDLL": ["a"], "Dependencise": [{}])")).object();
    ManifestReader::readObject(bundle, object);
    ManifestReader::readObject(bundle, object);
    EXPECT_EQ(bundle.getLibraries().size(), 2);
    // The empty object {} counts as a dependency, one entry for each read.
    EXPECT_EQ(bundle.getDependencies().size(), 2);
}

} // namespace
