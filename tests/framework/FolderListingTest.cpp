/*
 * Compares the folder listing that discovery uses with QDir's own listing of the same folder. On
 * POSIX the tests build a folder of awkward names, links and a FIFO, read it through both listings
 * into vectors of Seen, and compare these whole, so a difference in name, path, kind or order
 * fails. Names that Qt cannot decode never reach that comparison and are checked on their own, as
 * is a folder that cannot be read. On Windows those tests only skip, and just the missing folder
 * is checked on every platform.
 */
#include "FolderListing.h"
#include "DirectoryOrder.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One entry as both listings can tell it, for comparing them as a whole.
struct Seen
{
    QString name;
    QString path;
    // Told through a link: toDir, a link to sub, has both this and link set.
    bool directory;
    bool link;

    // EXPECT_EQ on two vectors of Seen needs this operator, and it compares them element by
    // element, so order counts as well.
    bool operator==(const Seen &other) const
    {
        return name == other.name && path == other.path && directory == other.directory
            && link == other.link;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Seen.
// Without it a failure would print the entries as raw bytes.
void PrintTo(const Seen &seen, std::ostream *out)
{
    *out << qPrintable(seen.path) << (seen.directory ? " dir" : " file")
         << (seen.link ? " link" : "");
}

// What discovery's listing gave before it had one of its own: QDir with its filters and order.
std::vector<Seen> listedByQDir(const QString &folder)
{
    const QDir dir(folder);
    // Neither QDir::Hidden nor QDir::System is asked for, so dot names, the FIFO and links that
    // lead nowhere are left out of the expected list.
    const QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 lower-cases some letters that Qt 5.15 leaves alone, so its own sort could give another
    // order. The entries are taken unsorted and ordered by sortDirectoryEntries instead.
    QFileInfoList entries = dir.entryInfoList(filters, QDir::Unsorted);
    sortDirectoryEntries(entries);
#else
    const QFileInfoList entries = dir.entryInfoList(filters, QDir::Name | QDir::IgnoreCase);
#endif
    std::vector<Seen> seen;
    for (const QFileInfo &entry : entries)
        seen.push_back(
            { entry.fileName(), entry.absoluteFilePath(), entry.isDir(), entry.isSymLink() });
    return seen;
}

std::vector<Seen> listedByFolderListing(const QString &folder)
{
    const FolderListing listing = listFolder(folder);
    std::vector<Seen> seen;
    // An entry's path is asked of the listing, so the comparison also checks how pathOf joins
    // folder and name, against QFileInfo's absolute path.
    for (const FolderEntry &entry : listing.entries)
        seen.push_back({ entry.name, listing.pathOf(entry), entry.directory, entry.link });
    return seen;
}

#ifndef Q_OS_WIN
bool makeLink(const QByteArray &target, const QByteArray &link)
{
    // symlink() does not look at its target, which is what allows dangling links and loops. A
    // relative target such as "b.manifest" is resolved from the folder that holds the link.
    return ::symlink(target.constData(), link.constData()) == 0;
}

bool writeRaw(const QByteArray &path)
{
    // The bytes go straight to open(), because a name that is not valid text may not survive the
    // way through QString.
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return file >= 0 && ::close(file) == 0;
}

// Neither name is valid UTF-8: \xe9 needs continuation bytes and is followed by a dot, and \xff
// occurs in no UTF-8 text. The second also starts with a dot, so it covers hidden names.
const char *const undecodableNames[] = { "caf\xe9.manifest", ".\xff" };

// A folder of everything a listing must keep, leave out or tell apart; false when this system
// cannot make it.
bool makeMixedFolder(const TestFolder &folder)
{
    // Some names differ only in case, such as SAME.manifest and same.manifest, so the order of
    // names equal in lower case is tested too.
    for (const char *name : { "plain.txt",
                              "b.manifest",
                              "C.MANIFEST",
                              "d.Manifest",
                              "x.manifest.bak",
                              "manifest",
                              ".hidden",
                              ".hidden.manifest",
                              ".hiddenDir/inner.manifest",
                              "same",
                              "SAME.manifest",
                              "same.manifest",
                              "Twin/t.manifest",
                              "twin.txt",
                              "\xc3\x84rger.manifest",
                              "\xc3\xa4rger",
                              "\xc3\x9f",
                              "\xce\xa3/s",
                              "sub/inner.manifest",
                              "a/b/c.manifest" })
        folder.write(QString::fromUtf8(name), "{}");
    const QByteArray root = QFile::encodeName(folder.path()) + '/';
    // The chain stops at the first step that fails, and the test is then skipped. loopA and loopB
    // point at each other and self at itself, so none of the three ever resolves.
    return writeRaw(root + undecodableNames[0]) && writeRaw(root + undecodableNames[1])
        && makeLink(root + "sub", root + "toDir")
        && makeLink("b.manifest", root + "toFile.manifest")
        && makeLink("missing", root + "dangling") && makeLink("loopB", root + "loopA")
        && makeLink("loopA", root + "loopB") && makeLink("self", root + "self")
        && ::mkfifo((root + "fifo").constData(), 0644) == 0
        && makeLink("fifo", root + "toFifo.manifest");
}

// The mixed folder, whose undecodable names Qt cannot remove.
struct MixedFolder : TestFolder
{
    // Runs before the destructor of TestFolder, so path() is still usable and the raw names are
    // gone before the base cleans up. After a half-made folder unlink() simply fails for a missing
    // name.
    ~MixedFolder()
    {
        for (const char *name : undecodableNames)
            ::unlink((QFile::encodeName(path()) + '/' + name).constData());
    }
};

TEST(FolderListing, KeepsNamesOrderAndKindsOfQDirListing)
{
    MixedFolder folder;
    if (!makeMixedFolder(folder))
        GTEST_SKIP() << "this system cannot make the folder's links, FIFO or raw names";
    const QString previous = QDir::currentPath();
    // The relative cases count from "a": ".." is the mixed folder, "b/../../sub" goes into a/b, up
    // twice and into sub, and the empty text lists "a" itself.
    ASSERT_TRUE(QDir::setCurrent(folder.filePath(QStringLiteral("a"))));
    const QString absolute = folder.path();
    const struct
    {
        const char *title;
        QString folder;
    } cases[] = {
        { "absolute", absolute },
        { "trailing slash", absolute + QLatin1Char('/') },
        { "relative", QStringLiteral("..") },
        { "relative, trailing slash", QStringLiteral("../") },
        { "through \"..\"", absolute + QStringLiteral("/sub/..") },
        { "relative through \"..\"", QStringLiteral("b/../../sub") },
        { "empty: the current directory", QString() },
        { "dot", QStringLiteral(".") },
        { "the root", QStringLiteral("/") },
        { "names in ASCII alone", absolute + QStringLiteral("/ascii") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<Seen> expected = listedByQDir(c.folder);
        EXPECT_EQ(listedByFolderListing(c.folder), expected);
        // Two empty listings would be equal as well, so the mixed folder must show enough entries
        // for the comparison to mean something.
        if (c.folder == absolute)
            EXPECT_GT(expected.size(), size_t(15));
    }
    // The loop uses EXPECT, which does not return, so a mismatch still reaches this line and later
    // tests do not inherit a directory inside this folder.
    QDir::setCurrent(previous);
}

// The names Qt's listing drops because it cannot spell them, hidden ones included, come from the
// same pass, below the folder as it was given.
TEST(FolderListing, TellsUndecodableNamesWhenAsked)
{
    MixedFolder folder;
    if (!makeMixedFolder(folder))
        GTEST_SKIP() << "this system cannot make the folder's links, FIFO or raw names";
    // The trailing slash is deliberate. For a folder /t/x the given text is /t/x/ and the prefix
    // expected below is /t/x//, since undecodable names are put after the text as given, without
    // tidying it.
    const QString given = folder.path() + QLatin1Char('/');
    const FolderListing plain = listFolder(given);
    const FolderListing told = listFolder(given, ListingFacts::WithUndecodable);
    EXPECT_TRUE(plain.undecodable.isEmpty());
    EXPECT_TRUE(told.opened);
    QStringList undecodable = told.undecodable;
    // The system returns names in no fixed order. Sorted, the dot name comes before "caf".
    undecodable.sort();
    const QString prefix = given + QLatin1Char('/');
    EXPECT_EQ(undecodable,
              (QStringList { prefix + QFile::decodeName(".\xff"),
                             prefix + QFile::decodeName("caf\xe9.manifest") }));
    // An ASSERT, because the loop below indexes both vectors by the size of one. Asking for
    // undecodable names must not change the ordinary entries.
    ASSERT_EQ(told.entries.size(), plain.entries.size());
    for (size_t i = 0; i < plain.entries.size(); ++i)
        EXPECT_EQ(told.entries[i].name, plain.entries[i].name);
}

TEST(FolderListing, FolderWithoutReadPermissionIsEmptyAndNotOpened)
{
    // Permission bits do not hold root back, so the folder would open and the test would fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    TestFolder folder;
    const QString locked = folder.mkdir(QStringLiteral("locked"));
    folder.write(QStringLiteral("locked/x.manifest"), "{}");
    // Write and execute without read: the folder can be entered but not listed. The file is
    // written first, so an empty result cannot come from an empty folder.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const FolderListing listing = listFolder(locked, ListingFacts::WithUndecodable);
    EXPECT_FALSE(listing.opened);
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_TRUE(listedByQDir(locked).empty());
    // Read permission is given back so that the folder's contents can be listed and removed
    // afterwards.
    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
#else
// On Windows the listing is QDir's own (FolderListing_qt.cpp): there is nothing to hold it to, and
// links, names that are no text and permission bits are POSIX's.
TEST(FolderListing, KeepsNamesOrderAndKindsOfQDirListing)
{
    GTEST_SKIP() << "the listing is QDir's own on Windows";
}

TEST(FolderListing, TellsUndecodableNamesWhenAsked)
{
    GTEST_SKIP() << "names on Windows are UTF-16: every one is text";
}

TEST(FolderListing, FolderWithoutReadPermissionIsEmptyAndNotOpened)
{
    GTEST_SKIP() << "permission bits are POSIX's; the listing is QDir's own on Windows";
}
#endif

TEST(FolderListing, MissingFolderIsEmptyAndNotOpened)
{
    TestFolder folder;
    const FolderListing listing
        = listFolder(folder.filePath(QStringLiteral("none")), ListingFacts::WithUndecodable);
    // The entries are empty for a missing folder and for an empty one alike; opened is what tells
    // them apart.
    EXPECT_FALSE(listing.opened);
    EXPECT_TRUE(listing.entries.empty());
}

} // namespace
