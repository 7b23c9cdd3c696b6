#include "Discovery.h"
#include "Bundle.h"
#include "DirectoryOrder.h"
#include "FrameWork.h"
#include "StartRun.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QStringList discover(const QStringList &folders)
{
    FrameWork framework;
    framework.addBundleFolders(folders);
    return framework.findManifests();
}

// Paths below the folder, for readable expectations.
QStringList relative(const TestFolder &folder, const QStringList &paths)
{
    QStringList result;
    const QDir root(folder.path());
    for (const QString &path : paths)
        result << root.relativeFilePath(path);
    return result;
}

// Makes a symbolic link, or skips the test where the platform or user cannot.
#define MAKE_LINK_OR_SKIP(target, linkPath)                                                        \
    if (!makeSymbolicLink(target, linkPath))                                                       \
    GTEST_SKIP() << "this system makes no symbolic link for this process"

TEST(Discovery, WalksNamesInLowerCaseOrderDepthFirstWithTheSuffixRules)
{
    TestFolder folder;
    for (const char *name :
         { "b.manifest", "a/x.manifest", "a/B/y.MANIFEST", "C.manifest", "a.b.Manifest", "manifest",
           "core.manifest.bak", "core.manifests", "core.json", ".hidden.manifest",
           ".hid/w.manifest", "l1/l2/l3/d.manifest", "old.manifest/z.manifest", "Zz/e.manifest" })
        folder.write(QString::fromLatin1(name), "{}");
    folder.mkdir(QStringLiteral("empty.manifest"));

    const QStringList paths = discover({ folder.path() });
    EXPECT_EQ(
        relative(folder, paths),
        (QStringList { "a/B/y.MANIFEST", "a/x.manifest", "a.b.Manifest", "b.manifest", "C.manifest",
                       "l1/l2/l3/d.manifest", "old.manifest/z.manifest", "Zz/e.manifest" }));
    for (const QString &path : paths)
        EXPECT_TRUE(QFileInfo(path).isAbsolute()) << qPrintable(path);
}

TEST(Discovery, FoldersInOrderRepeatedAndMissing)
{
    TestFolder folder;
    folder.write(QStringLiteral("A/a.manifest"), "{}");
    folder.write(QStringLiteral("B/b.manifest"), "{}");
    const QString file = folder.write(QStringLiteral("f.manifest"), "{}");
    const QString a = folder.filePath(QStringLiteral("A"));
    const QString b = folder.filePath(QStringLiteral("B"));
    EXPECT_EQ(
        relative(folder, discover({ b, folder.filePath(QStringLiteral("none")), file, a, b })),
        (QStringList { "B/b.manifest", "A/a.manifest", "B/b.manifest" }));
}

TEST(Discovery, EmptyAndRelativeTextsAreTakenFromTheCurrentDirectory)
{
    TestFolder folder;
    folder.write(QStringLiteral("sub/s.manifest"), "{}");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.filePath(QStringLiteral("sub"))));
    const QStringList paths
        = discover({ QString(), QStringLiteral("."), folder.filePath(QStringLiteral("sub")) });
    QDir::setCurrent(previous);
    const QString expected
        = QFileInfo(folder.filePath(QStringLiteral("sub/s.manifest"))).absoluteFilePath();
    ASSERT_EQ(paths.size(), 3);
    EXPECT_EQ(QFileInfo(paths[0]).canonicalFilePath(), QFileInfo(expected).canonicalFilePath());
    EXPECT_EQ(paths[0], paths[1]);
    EXPECT_EQ(paths[2], expected);
}

TEST(Discovery, LinkBackIntoTheWalkIsNotEnteredAgain)
{
    TestFolder folder;
    folder.write(QStringLiteral("root/top.manifest"), "{}");
    folder.write(QStringLiteral("root/sub/inner.manifest"), "{}");
    const QString root = folder.filePath(QStringLiteral("root"));
    MAKE_LINK_OR_SKIP(root, folder.filePath(QStringLiteral("root/sub/toRoot")));
    MAKE_LINK_OR_SKIP(folder.filePath(QStringLiteral("root/sub")),
                      folder.filePath(QStringLiteral("root/sub/self")));
    // A link to a directory that is in the tree but not on the path to the link is followed.
    MAKE_LINK_OR_SKIP(folder.filePath(QStringLiteral("root/sub")),
                      folder.filePath(QStringLiteral("root/alias")));

    EXPECT_EQ(relative(folder, discover({ root })),
              (QStringList { "root/alias/inner.manifest", "root/sub/inner.manifest",
                             "root/top.manifest" }));
    // Starting at a link to the root: the loop is still caught by the canonical path.
    MAKE_LINK_OR_SKIP(root, folder.filePath(QStringLiteral("rootLink")));
    EXPECT_EQ(discover({ folder.filePath(QStringLiteral("rootLink")) }).size(), 3);
}

TEST(Discovery, LinksToDirectoriesOutsideTheWalkAreFollowed)
{
    TestFolder folder;
    folder.write(QStringLiteral("outside/o.manifest"), "{}");
    folder.mkdir(QStringLiteral("root"));
    const QString outside = folder.filePath(QStringLiteral("outside"));
    MAKE_LINK_OR_SKIP(outside, folder.filePath(QStringLiteral("root/one")));
    MAKE_LINK_OR_SKIP(outside, folder.filePath(QStringLiteral("root/two")));
    MAKE_LINK_OR_SKIP(folder.filePath(QStringLiteral("outside/o.manifest")),
                      folder.filePath(QStringLiteral("root/file.manifest")));
    MAKE_LINK_OR_SKIP(folder.filePath(QStringLiteral("gone")),
                      folder.filePath(QStringLiteral("root/broken.manifest")));

    EXPECT_EQ(relative(folder, discover({ folder.filePath(QStringLiteral("root")) })),
              (QStringList { "root/file.manifest", "root/one/o.manifest", "root/two/o.manifest" }));
}

// The walk as a plain recursion over sorted listings, with the directories of the current path
// as the loop guard: what the walk must give on any tree.
void walkByRecursion(const QString &directory, QStringList onPath, QStringList &found)
{
    onPath << QFileInfo(directory).canonicalFilePath();
    const QFileInfoList entries = QDir(directory).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            const QString canonical = entry.canonicalFilePath();
            if (!canonical.isEmpty() && !onPath.contains(canonical))
                walkByRecursion(entry.absoluteFilePath(), onPath, found);
        } else if (entry.suffix().toLower() == QLatin1String("manifest")) {
            found << entry.absoluteFilePath();
        }
    }
}

// A tree of folders large enough for directories to be listed ahead of the walk on other threads
// (small folders the walk lists alone), with links back into the walk and across it: the order
// must still be that of one depth-first pass.
TEST(Discovery, WideTreeWithLinksGivesTheDepthFirstOrder)
{
    TestFolder folder;
    const QString root = folder.mkdir(QStringLiteral("root"));
    for (int i = 0; i < 20; ++i) {
        const QString top = QStringLiteral("root/%1%2").arg(i % 3 ? "D" : "d").arg(i);
        for (int k = 0; k < 60; ++k)
            folder.write(top + QStringLiteral("/m%1.manifest").arg(k), "{}");
        for (int j = 0; j < 3; ++j) {
            const QString sub = top + QStringLiteral("/%1%2").arg(j % 2 ? "S" : "s").arg(j);
            for (int k = 0; k < 25; ++k) {
                folder.write(sub + QStringLiteral("/A%1.manifest").arg(k), "{}");
                folder.write(sub + QStringLiteral("/b%1.MANIFEST").arg(k), "{}");
            }
            folder.write(sub + QStringLiteral("/c.txt"), "{}");
            if (j == 0)
                folder.write(sub + QStringLiteral("/deep/er/e.manifest"), "{}");
        }
    }
    // Where the system makes no links for this process (Wine), the tree is walked without them.
    makeSymbolicLink(root, folder.filePath(QStringLiteral("root/d0/s0/toRoot")));
    makeSymbolicLink(folder.filePath(QStringLiteral("root/D1")),
                     folder.filePath(QStringLiteral("root/d3/s0/deep/toD1")));
    makeSymbolicLink(folder.filePath(QStringLiteral("root/D4/s0")),
                     folder.filePath(QStringLiteral("root/D4/s0/deep/er/self")));
    makeSymbolicLink(folder.filePath(QStringLiteral("gone")),
                     folder.filePath(QStringLiteral("root/D5/broken")));

    QStringList expected;
    walkByRecursion(root, {}, expected);
    ASSERT_GT(expected.size(), 20 * (60 + 3 * 50));
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(discover({ root }), expected);
}

// A start reads the manifests while the walk finds them: the hooks hear every manifest, in walk
// order, and a folder that lists empty, which is what a listing that failed for want of a
// descriptor looks like, first has the reading threads stopped and is then listed again, once.
TEST(Discovery, HooksHearEveryManifestAndAnEmptyListingStopsTheOthersOnce)
{
    TestFolder folder;
    for (const char *name : { "a/1.manifest", "a/2.manifest", "b/c/3.manifest", "d/4.manifest" })
        folder.write(QString::fromLatin1(name), "{}");
    folder.mkdir(QStringLiteral("b/empty"));
    folder.mkdir(QStringLiteral("c/empty"));
    QStringList heard;
    int stops = 0;
    const DiscoveryHooks hooks { [&heard](const QString &path) { heard << path; },
                                 [&stops] { ++stops; } };
    const Discovery found
        = StartStage::discover({ folder.path() }, DiscoveryFacts::PathsOnly, &hooks);
    EXPECT_EQ(found.manifestPaths, discover({ folder.path() }));
    EXPECT_EQ(heard, found.manifestPaths);
    EXPECT_EQ(relative(folder, heard),
              (QStringList { "a/1.manifest", "a/2.manifest", "b/c/3.manifest", "d/4.manifest" }));
    EXPECT_EQ(stops, 1);
}

// However the root folder is spelled, the walk finds what QDir's listings of it find, under the
// same absolute paths.
TEST(Discovery, RootGivenRelativeWithTrailingSlashOrDotDotGivesQDirPaths)
{
    TestFolder folder;
    for (const char *name :
         { "root/a.manifest", "root/B.MANIFEST", "root/b.Manifest", "root/notes.txt",
           "root/.hidden/h.manifest", "root/sub/s.manifest", "root/Sub2/deep/d.manifest",
           "root/\xc3\x84rger/x.manifest", "cwd/here.txt" })
        folder.write(QString::fromUtf8(name), "{}");
    // The links add two manifests where the system makes links for this process (not Wine).
    const bool links = makeSymbolicLink(folder.filePath(QStringLiteral("root/sub")),
                                        folder.filePath(QStringLiteral("root/toSub")))
        && makeSymbolicLink(folder.filePath(QStringLiteral("root/a.manifest")),
                            folder.filePath(QStringLiteral("root/toA.manifest")))
        && makeSymbolicLink(folder.filePath(QStringLiteral("none")),
                            folder.filePath(QStringLiteral("root/gone.manifest")));
#ifdef Q_OS_WIN
    // On a file system without case B.MANIFEST and b.Manifest are one file, and Windows hides
    // by an attribute, which Wine sets for a leading dot and Windows does not: .hidden/h.manifest
    // may be found there. The walk must find what QDir finds either way.
    const int shown = -1;
#else
    const int shown = 6;
#endif
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.filePath(QStringLiteral("cwd"))));
    const QString root = folder.filePath(QStringLiteral("root"));
    for (const QString &given :
         { QStringLiteral("../root"), QStringLiteral("../root/"), root + QLatin1Char('/'),
           root + QStringLiteral("/sub/.."), QStringLiteral("../cwd/../root/sub/../") }) {
        SCOPED_TRACE(qPrintable(given));
        QStringList expected;
        walkByRecursion(given, {}, expected);
        if (shown >= 0)
            EXPECT_EQ(expected.size(), shown + (links ? 2 : 0));
        EXPECT_GE(expected.size(), 5);
        EXPECT_EQ(StartStage::discover({ given }).manifestPaths, expected);
        EXPECT_EQ(StartStage::discover({ given }, DiscoveryFacts::WithSkipped).manifestPaths,
                  expected);
    }
    QDir::setCurrent(previous);
}

TEST(Discovery, StartBuildsTheValidBundlesInWalkOrder)
{
    TestFolder folder;
    const QStringList lib { QStringLiteral("missing.dll") };
    folder.write(QStringLiteral("b/B.manifest"), manifestJson("Beta", "1.0.0.0", "onlyLoad", lib));
    folder.write(QStringLiteral("A.manifest"), manifestJson("Alpha", "1.0.0.0", "onlyLoad", lib));
    folder.write(QStringLiteral("a/bad.manifest"), "[]");
    folder.write(QStringLiteral("c.manifest"), manifestJson("Gamma", "1.0", "onlyLoad", lib));
    FrameWork framework;
    framework.addBundleFolders({ folder.path() });
    framework.start();
    QStringList names;
    for (Bundle *bundle : framework.getRun().bundles)
        names << bundle->getName();
    EXPECT_EQ(names, (QStringList { "Alpha", "Beta" }));
    EXPECT_EQ(framework.getRun().manifestPaths.size(), 4);
}

// Names whose order Qt 6's own sort changes: it lower-cases U+2C2F and U+10570, which Qt 5.15
// leaves as they are, so that each comes after the lower-case letter instead of before it.
TEST(Discovery, NamesInQt5LowerCaseOrder)
{
    TestFolder folder;
    const QStringList names { QString::fromUcs4(U"\U00010597a.manifest"),
                              QStringLiteral("\x2c5f"
                                             "a.manifest"),
                              QStringLiteral("Ab.manifest"),
                              QString::fromUcs4(U"\U00010570b.manifest"),
                              QStringLiteral("\x2c2f"
                                             "b.manifest"),
                              QStringLiteral("\x00c4.manifest") };
    for (const QString &name : names)
        folder.write(name, "{}");
    EXPECT_EQ(relative(folder, discover({ folder.path() })),
              (QStringList { names.at(2), names.at(5), names.at(4), names.at(1), names.at(3),
                             names.at(0) }));
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// The order Qt 6 builds sort listings into is Qt 5.15's own, names equal in lower case included.
TEST(DirectoryOrder, IsQDirDefaultSortOnQt5)
{
    TestFolder folder;
    QStringList names;
    for (const char *stem : { "a",
                              "A",
                              "b",
                              "B",
                              "core",
                              "Core",
                              "CORE",
                              "_x",
                              "10",
                              "9",
                              "z",
                              "Z",
                              "\xc2\xb5",
                              "\xc3\x9f",
                              "\xe1\xba\x9e",
                              "\xc3\xa4",
                              "\xc3\x84",
                              "\xc4\xb0",
                              "i",
                              "\xe1\x8e\xa0",
                              "\xea\xad\xb0",
                              "\xe2\x84\xaa",
                              "k",
                              "K",
                              "\xce\xa3",
                              "\xcf\x83",
                              "\xcf\x82" }) {
        for (const char *suffix : { "", ".manifest", "-1" })
            names << QString::fromUtf8(stem) + QLatin1String(suffix);
    }
    for (const QString &name : names) {
        if (name.endsWith(QLatin1String("-1")))
            folder.mkdir(name);
        else
            folder.write(name, "{}");
    }
    const QDir dir(folder.path());
    const QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot;
    QFileInfoList sorted = dir.entryInfoList(filters, QDir::Unsorted);
    sortDirectoryEntries(sorted);
    QStringList ours, qts;
    for (const QFileInfo &entry : sorted)
        ours << entry.fileName();
    for (const QFileInfo &entry : dir.entryInfoList(filters, QDir::NoSort))
        qts << entry.fileName();
    EXPECT_EQ(ours, qts);
}
#endif

} // namespace
