// Discovery and reading under file-system faults: folders that cannot be listed, links that lead
// back, very deep trees, and manifests that change between discovery and reading.

#include "Bundle.h"
#include "FaultSupport.h"
#include "FrameWork.h"
#include "StartRun.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace {

QByteArray manifest(const QString &name)
{
    return manifestJson(name, QStringLiteral("1.0.0.0"), QStringLiteral("onlyLoad"),
                        { QStringLiteral("lib.so") });
}

// Discovery over the folder, then the bundles built from what it found.
QStringList discover(const QString &root, QStringList *paths = nullptr)
{
    FrameWork framework;
    framework.addBundleFolders({ root });
    const QStringList found = framework.findManifests();
    if (paths)
        *paths = found;
    StartOptions options;
    options.reach = StartReach::Read;
    return bundleNames(runStart(found, QString(), {}, options).bundles);
}

bool link(const QString &target, const QString &linkPath)
{
    return makeSymbolicLink(target, linkPath);
}

// The walk of a tree that holds a.manifest, sub/b.manifest and links that lead back into it
// (sub/up to the root, sub/here to sub, p/toR and r/toP to each other, self to itself, x.manifest
// and y.manifest to each other) ends, and finds each manifest once or a few times.
void expectLoopsEnd(const QString &root)
{
    QStringList paths;
    const QStringList names = discover(root, &paths);

    EXPECT_TRUE(paths.contains(root + QStringLiteral("/a.manifest")));
    EXPECT_TRUE(paths.contains(root + QStringLiteral("/sub/b.manifest")));
    EXPECT_LT(paths.size(), 10) << paths.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("A")));
    EXPECT_TRUE(names.contains(QStringLiteral("B")));
    EXPECT_LT(names.size(), 5);
}

TEST(DiscoveryFaults, FolderThatCannotBeListedIsSkipped)
{
#ifdef _WIN32
    GTEST_SKIP() << "folder permissions are POSIX mode bits here: on Windows Qt maps them to the "
                    "read-only attribute, which does not stop a listing";
#else
    const QFileDevice::Permissions listableOnly
        = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    struct Case
    {
        const char *label;
        QFileDevice::Permissions permissions;
    } cases[] = {
        { "no permissions at all", QFileDevice::Permissions() },
        { "listable but not searchable", listableOnly },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TestFolder folder;
        folder.write(QStringLiteral("a.manifest"), manifest(QStringLiteral("A")));
        folder.write(QStringLiteral("locked/b.manifest"), manifest(QStringLiteral("B")));
        folder.write(QStringLiteral("locked/deeper/c.manifest"), manifest(QStringLiteral("C")));
        folder.write(QStringLiteral("z.manifest"), manifest(QStringLiteral("Z")));
        openToEveryone(folder.path());
        QFile::setPermissions(folder.filePath(QStringLiteral("locked")), c.permissions);

        const int result = runInChild(
            [&] {
                return discover(folder.path()) == QStringList({ "A", "Z" }) ? 0 : 1;
            },
            true);

        openToEveryone(folder.path());
        EXPECT_EQ(result, 0);
    }
#endif
}

#ifdef KVX_HOST_LINK_TREE
// Links that the build made with the host system's own calls, where this system's calls make
// none: under Wine a Unix link to a folder is a plain folder to the program, so only the folders'
// identity can tell that the walk has come back.
TEST(DiscoveryFaults, LinkLoopsMadeByTheHostSystemEnd)
{
    expectLoopsEnd(QFileInfo(QStringLiteral(KVX_HOST_LINK_TREE)).absoluteFilePath());
}
#endif

TEST(DiscoveryFaults, LinkLoopsEnd)
{
    TestFolder folder;
    folder.write(QStringLiteral("a.manifest"), manifest(QStringLiteral("A")));
    folder.write(QStringLiteral("sub/b.manifest"), manifest(QStringLiteral("B")));
    folder.mkdir(QStringLiteral("p"));
    folder.mkdir(QStringLiteral("r"));
    if (!link(folder.path(), folder.filePath(QStringLiteral("sub/up"))))
        GTEST_SKIP() << "this system makes no symbolic link for this process";
    ASSERT_TRUE(link(QStringLiteral("."), folder.filePath(QStringLiteral("sub/here"))));
    ASSERT_TRUE(link(QStringLiteral("../r"), folder.filePath(QStringLiteral("p/toR"))));
    ASSERT_TRUE(link(QStringLiteral("../p"), folder.filePath(QStringLiteral("r/toP"))));
    ASSERT_TRUE(link(QStringLiteral("self"), folder.filePath(QStringLiteral("self"))));
    ASSERT_TRUE(link(QStringLiteral("y.manifest"), folder.filePath(QStringLiteral("x.manifest"))));
    ASSERT_TRUE(link(QStringLiteral("x.manifest"), folder.filePath(QStringLiteral("y.manifest"))));

    expectLoopsEnd(folder.path());
}

// A folder mounted again below itself is no link: its path is its canonical path, and only its
// identity (device and inode) tells the walk that it has come back. In a child with a mount
// namespace of its own.
TEST(DiscoveryFaults, FolderMountedBelowItselfIsNotEnteredAgain)
{
#ifndef __linux__
    GTEST_SKIP() << "bind mounts are Linux's; LinkLoopsMadeByTheHostSystemEnd tries the identity "
                    "under Wine";
#else
    TestFolder folder;
    folder.write(QStringLiteral("a.manifest"), manifest(QStringLiteral("A")));
    folder.write(QStringLiteral("sub/b.manifest"), manifest(QStringLiteral("B")));
    const QString mountPoint = folder.mkdir(QStringLiteral("sub/again"));
    const int result = runInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(QFile::encodeName(folder.path()).constData(),
                       QFile::encodeName(mountPoint).constData(), nullptr, MS_BIND, nullptr)
                != 0)
            return 77;
        QStringList paths;
        const QStringList names = discover(folder.path(), &paths);
        return names == QStringList({ "A", "B" }) && paths.size() == 2 ? 0 : 1;
    });
    if (result == 77)
        GTEST_SKIP() << "no right to mount in a mount namespace";
    EXPECT_EQ(result, 0);
#endif
}

TEST(DiscoveryFaults, DeepTreeIsWalked)
{
    TestFolder folder;
    // As deep as a path can go on Linux: about two thousand levels of one-letter folders. Under
    // Wine, which looks up each level of every path anew, two hundred: the walk keeps its stack
    // of its own either way.
    QString relative;
    const int depth = underWine() ? 200 : (4000 - folder.path().size()) / 2 - 10;
    for (int i = 0; i < depth; ++i)
        relative += QStringLiteral("d/");
    folder.write(relative + QStringLiteral("deep.manifest"), manifest(QStringLiteral("Deep")));
    folder.write(QStringLiteral("top.manifest"), manifest(QStringLiteral("Top")));

    EXPECT_EQ(discover(folder.path()), QStringList({ "Deep", "Top" }));
}

// Each fault strikes b.manifest after discovery found it and before the manager reads it.
TEST(DiscoveryFaults, ManifestChangedAfterDiscoveryCostsOnlyItsBundle)
{
    struct Case
    {
        const char *label;
        std::function<void(const QString &path)> fault;
        bool unprivileged;
    } cases[] = {
        { "removed", [](const QString &path) { QFile::remove(path); }, false },
        { "replaced by a folder",
          [](const QString &path) {
              QFile::remove(path);
              QDir().mkpath(path + QStringLiteral("/inner"));
          },
          false },
        { "replaced by a dangling link",
          [](const QString &path) {
              QFile::remove(path);
              link(path + QStringLiteral(".gone"), path);
          },
          false },
        { "replaced by a link to itself",
          [](const QString &path) {
              QFile::remove(path);
              link(path, path);
          },
          false },
        { "made unreadable",
          [](const QString &path) { QFile::setPermissions(path, QFileDevice::Permissions()); },
          true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
#ifdef _WIN32
        // The read-only attribute that Qt sets for "no permissions" leaves the file readable.
        if (c.unprivileged)
            continue;
#endif
        TestFolder folder;
        folder.write(QStringLiteral("a.manifest"), manifest(QStringLiteral("A")));
        const QString faulty
            = folder.write(QStringLiteral("b.manifest"), manifest(QStringLiteral("B")));
        folder.write(QStringLiteral("c.manifest"), manifest(QStringLiteral("C")));
        openToEveryone(folder.path());
        // A child without privileges cannot change a file it does not own; discovery looks only
        // at names, so for it the fault may just as well come first.
        if (c.unprivileged)
            c.fault(faulty);

        const int result = runInChild(
            [&] {
                FrameWork framework;
                framework.addBundleFolders({ folder.path() });
                const QStringList found = framework.findManifests();
                if (found.size() != 3)
                    return 2;
                if (!c.unprivileged)
                    c.fault(faulty);
                StartOptions options;
                options.reach = StartReach::Read;
                return bundleNames(runStart(found, QString(), {}, options).bundles)
                        == QStringList({ "A", "C" })
                    ? 0
                    : 1;
            },
            c.unprivileged);

        openToEveryone(folder.path());
        EXPECT_EQ(result, 0);
    }
}

} // namespace
