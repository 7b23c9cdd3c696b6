// FolderListing on POSIX systems: one pass of readdir over the folder's own descriptor. Most
// entries say what they are (d_type), so only links, and entries of file systems that do not
// say, cost a stat, relative to that descriptor: QFileInfo would stat each one again by its
// whole path.

#include "FolderListing.h"

#include "CaseFolding.h"
#include "DirectoryOrder.h"

#include <QDir>
#include <QFile>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What an entry is, links followed; `kept` is false for what Qt's listing leaves out.
struct EntryKind
{
    bool kept = false;
    bool directory = false;
    bool link = false;
};

// Qt keeps regular files and directories, and a link to anything that exists; anything else
// (FIFOs, sockets, devices) is a "system" entry, and so is a link that dangles or loops.
EntryKind kindOf(int folder, const dirent &entry)
{
    unsigned char type = entry.d_type;
    struct stat info;
    if (type == DT_UNKNOWN) {
        if (::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        if (S_ISLNK(info.st_mode))
            type = DT_LNK;
        else if (S_ISDIR(info.st_mode))
            type = DT_DIR;
        else if (S_ISREG(info.st_mode))
            type = DT_REG;
    }
    switch (type) {
    case DT_DIR:
        return { true, true, false };
    case DT_REG:
        return { true, false, false };
    case DT_LNK:
        if (::fstatat(folder, entry.d_name, &info, 0) != 0)
            return {};
        return { true, S_ISDIR(info.st_mode), true };
    default:
        return {};
    }
}

#ifdef Q_OS_DARWIN
// The Finder's hidden flag hides an entry from Qt as a leading dot does; links are followed.
bool hiddenByFlag(int folder, const char *name)
{
    struct stat info;
    return ::fstatat(folder, name, &info, 0) == 0 && (info.st_flags & UF_HIDDEN) != 0;
}
#endif

// The entry's name as Qt spells it; false when the file system's encoding cannot decode it, so
// that Qt, which could not name it again, leaves it out.
bool decodedName(const char *name, size_t length, QString *decoded)
{
    if (CaseFolding::isAsciiBytes(name, qsizetype(length))) {
        *decoded = QString::fromLatin1(name, int(length));
        return true;
    }
    const QByteArray bytes = QByteArray::fromRawData(name, int(length));
    *decoded = QFile::decodeName(bytes);
    return QFile::encodeName(*decoded) == bytes;
}

// Reads the open folder into the listing, in the order the system gives.
void readEntries(DIR *dir, const QString &path, ListingFacts facts, FolderListing &listing)
{
    const int descriptor = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        const size_t length = std::strlen(name);
        QString decoded;
        if (!decodedName(name, length, &decoded)) {
            // Even a hidden one: it is still something the walk cannot name.
            if (facts == ListingFacts::WithUndecodable)
                listing.undecodable.append(path + QLatin1Char('/') + decoded);
            continue;
        }
        // A leading dot hides an entry, "." and ".." included.
        if (name[0] == '.')
            continue;
#ifdef Q_OS_DARWIN
        if (hiddenByFlag(descriptor, name))
            continue;
#endif
        const EntryKind kind = kindOf(descriptor, *entry);
        if (kind.kept)
            listing.entries.push_back({ std::move(decoded), kind.directory, kind.link });
    }
}

} // namespace

FolderListing listFolder(const QString &folder, ListingFacts facts)
{
    FolderListing listing;
    // An empty text is the current directory, as it is to QDir.
    const QString path = folder.isEmpty() ? QStringLiteral(".") : folder;
    listing.absolutePath = QDir(path).absolutePath();
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = descriptor >= 0 ? ::fdopendir(descriptor) : nullptr;
    if (!dir) {
        if (descriptor >= 0)
            ::close(descriptor);
        listing.opened = false;
        return listing;
    }
    struct stat status;
    if (::fstat(descriptor, &status) == 0)
        listing.identity = { quint64(status.st_dev), quint64(status.st_ino), true };
    readEntries(dir, path, facts, listing);
    ::closedir(dir);
    sortDirectoryEntries(listing.entries);
    return listing;
}
