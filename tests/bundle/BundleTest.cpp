/*
 * Checks a bundle's record from both sides that fill it: manifests loaded from a real file, and
 * links made directly between bundles. A case's fields become manifest bytes, the bytes become a
 * file, and the loaded bundle is then asked for its verdict in several ways that must agree. The
 * link tests need no file, since they look only at the lists that linkTo fills on both ends.
 */
#include "Bundle.h"
#include "ManifestFormat.h"
#include "ManifestReader.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Loads the manifest bytes from a real file into a new bundle.
struct Loaded
{
    // The members below are ready before this body runs, so the file is written into an existing
    // folder and loaded into a fresh bundle. The path is kept so that a test can compare it with
    // the one the bundle recorded.
    explicit Loaded(const QByteArray &bytes)
    {
        path = folder.write(QStringLiteral("b.manifest"), bytes);
        valid = ManifestReader::load(bundle, path);
    }
    TestFolder folder;
    QString path;
    Bundle bundle;
    bool valid = false;
};

TEST(BundleRecord, NewBundleStartsEmptyAndInvalid)
{
    Bundle bundle;
    EXPECT_EQ(bundle.getState(), Invalid);
    EXPECT_EQ(bundle.getType(), NoType);
    EXPECT_TRUE(bundle.getName().isEmpty());
    EXPECT_TRUE(bundle.getVersion().isEmpty());
    EXPECT_TRUE(bundle.getManifestPath().isEmpty());
    EXPECT_TRUE(bundle.getLibraries().isEmpty());
    EXPECT_TRUE(bundle.getDependencies().isEmpty());
    EXPECT_TRUE(bundle.getDependsOn().isEmpty());
    EXPECT_EQ(bundle.getActivator(), nullptr);
    // Without name, version, type and library there is nothing to accept. The table below shows
    // that lacking just one of them is enough to be refused.
    EXPECT_FALSE(bundle.validate());
}

// One row of the tables below. The rows are filled by position, so a field added or moved here
// shifts the values of every row.
struct ValidityCase
{
    const char *what;
    QString name;
    QString version;
    QString type;
    QStringList libraries;
    bool valid;
};

class Validity : public testing::TestWithParam<ValidityCase>
{
};

// One verdict is asked for in four ways: the result of load, the state it left, a later validate
// and the findings on the JSON object.
TEST_P(Validity, FollowsTheRules)
{
    const ValidityCase &c = GetParam();
    Loaded loaded(manifestJson(c.name, c.version, c.type, c.libraries));
    EXPECT_EQ(loaded.valid, c.valid) << c.what;
    EXPECT_EQ(loaded.bundle.getState(), c.valid ? Parsed : Invalid) << c.what;
    EXPECT_EQ(loaded.bundle.validate(), c.valid) << c.what;
    // This holds for refused manifests too: the bundle keeps the path even when its state is
    // Invalid.
    EXPECT_EQ(loaded.bundle.getManifestPath(), loaded.path);
    // kvx check's findings on the same object give the same verdict.
    const QJsonObject object
        = QJsonDocument::fromJson(manifestJson(c.name, c.version, c.type, c.libraries)).object();
    // breaksRules answers the opposite question, hence the negation.
    EXPECT_EQ(ManifestFormat::breaksRules(ManifestFormat::inspect(object)), !c.valid) << c.what;
}

// No such file is written into the folder, yet rows with it are valid: the verdict does not depend
// on the library being there.
const QStringList oneLib { QStringLiteral("a.dll") };

// A version needs four fields between dots, each of digits, possibly none, or a single tilde:
// "1..2.3" has four fields and passes, "1.0.0" has three and fails, "1.0.0.~~" fails by its last
// field. The type is compared without regard to case but with its blanks, so "ONLYLOAD" passes and
// "initialize " does not.
INSTANTIATE_TEST_SUITE_P(
    Bundle, Validity,
    testing::Values(ValidityCase { "plain", "A", "1.0.0.0", "onlyLoad", oneLib, true },
                    ValidityCase { "three fields", "A", "1.0.0", "onlyLoad", oneLib, false },
                    ValidityCase { "five fields", "A", "1.0.0.0.0", "onlyLoad", oneLib, false },
                    ValidityCase { "empty field", "A", "1..2.3", "onlyLoad", oneLib, true },
                    ValidityCase { "all empty fields", "A", "...", "onlyLoad", oneLib, true },
                    ValidityCase { "all tildes", "A", "~.~.~.~", "initialize", oneLib, true },
                    ValidityCase { "double tilde", "A", "1.0.0.~~", "onlyLoad", oneLib, false },
                    ValidityCase { "letter", "A", "1.0.0.a", "onlyLoad", oneLib, false },
                    ValidityCase { "sign", "A", "1.0.0.+1", "onlyLoad", oneLib, false },
                    ValidityCase { "blank", "A", "1.0.0. 1", "onlyLoad", oneLib, false },
                    ValidityCase { "full-width digit", "A", QString::fromUtf8("1.0.0.\xef\xbc\x91"),
                                   "onlyLoad", oneLib, false },
                    ValidityCase { "empty version", "A", "", "onlyLoad", oneLib, false },
                    ValidityCase { "empty name", "", "1.0.0.0", "onlyLoad", oneLib, false },
                    ValidityCase { "blank name", "  ", "1.0.0.0", "onlyLoad", oneLib, true },
                    ValidityCase { "no type", "A", "1.0.0.0", "", oneLib, false },
                    ValidityCase { "unknown type", "A", "1.0.0.0", "load", oneLib, false },
                    ValidityCase { "type with trailing blank", "A", "1.0.0.0", "initialize ",
                                   oneLib, false },
                    ValidityCase { "type upper case", "A", "1.0.0.0", "ONLYLOAD", oneLib, true },
                    ValidityCase { "type mixed case", "A", "1.0.0.0", "Initialize", oneLib, true },
                    ValidityCase { "no library", "A", "1.0.0.0", "onlyLoad", QStringList(), false },
                    ValidityCase { "empty library name", "A", "1.0.0.0", "onlyLoad",
                                   QStringList { QString() }, true }));

// Each limit on the length of a text, and one past it.
INSTANTIATE_TEST_SUITE_P(
    Lengths, Validity,
    testing::Values(
        ValidityCase { "the longest name", QString(255, 'n'), "1.0.0.0", "onlyLoad", oneLib, true },
        ValidityCase { "a name too long", QString(256, 'n'), "1.0.0.0", "onlyLoad", oneLib, false },
        ValidityCase { "the longest version", "A", "1.0.0." + QString(249, '0'), "onlyLoad", oneLib,
                       true },
        ValidityCase { "a version too long", "A", "1.0.0." + QString(250, '0'), "onlyLoad", oneLib,
                       false },
        ValidityCase { "the longest library", "A", "1.0.0.0", "onlyLoad",
                       QStringList { QString(4096, 'l') }, true },
        ValidityCase { "a library too long", "A", "1.0.0.0", "onlyLoad",
                       QStringList { QStringLiteral("a.so"), QString(4097, 'l') }, false }));

TEST(BundleRecord, IdentityLinksAndCopies)
{
    // a and twin have equal contents, so only their identity can tell them apart in the lists
    // below.
    Bundle a, twin, user;
    // One call fills both ends: the dependsOn of user, and the usedBy and, as the link is
    // Required, the requiredBy of a.
    user.linkTo(&a, Required);
    EXPECT_TRUE(user.getDependsOn().contains(&a));
    EXPECT_FALSE(user.getDependsOn().contains(&twin));
    QList<Bundle *> copy = user.getDependsOn();
    copy.clear();
    EXPECT_EQ(user.getDependsOn().size(), 1);
    EXPECT_EQ(a.getUsedBy(), QList<Bundle *> { &user });
    EXPECT_EQ(a.getRequiredBy(), QList<Bundle *> { &user });

    // A bundle may name itself; destroying a linked bundle leaves the others untouched.
    auto *self = new Bundle;
    // Made on the heap so that it can be destroyed while a, to which it links, lives on.
    self->linkTo(self, Optional);
    self->linkTo(&a, Required);
    EXPECT_TRUE(self->getDependsOn().contains(self));
    EXPECT_EQ(self->getUsedBy(), QList<Bundle *> { self });
    // The link to itself is Optional, and its Required link counts for a, so nothing requires this
    // bundle.
    EXPECT_TRUE(self->getRequiredBy().isEmpty());
    delete self;
    // Destruction unlinks nothing: a still lists user and the deleted bundle. Only the count is
    // read, because the second pointer no longer leads to a bundle.
    EXPECT_EQ(a.getUsedBy().size(), 2);
}

} // namespace
