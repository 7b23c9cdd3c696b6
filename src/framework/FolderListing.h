#ifndef FOLDERLISTING_H
#define FOLDERLISTING_H

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// One entry of a folder as discovery sees it: a directory or a file, links followed.
struct FolderEntry
{
    QString name;
    bool directory = false; // a directory, or a link to one
    bool link = false; // reached through a symbolic link (or a junction)
};

// What makes a folder the same folder however it is reached, through links, junctions, bind
// mounts or mount points: its device and inode on POSIX systems, its volume's serial number and
// its file index on Windows. Not known where the system cannot say.
struct FolderIdentity
{
    quint64 device = 0;
    quint64 index = 0;
    bool known = false;

    bool operator==(const FolderIdentity &other) const
    {
        return known && other.known && device == other.device && index == other.index;
    }
};

inline uint qHash(const FolderIdentity &identity, uint seed = 0)
{
    return ::qHash(identity.device * 0x9E3779B97F4A7C15ULL ^ identity.index, seed);
}

// Whether a listing also tells what Qt's own listing passes over without a word.
enum class ListingFacts { EntriesOnly, WithUndecodable };

// The entries of one folder that QDir::entryInfoList gives with QDir::Dirs | QDir::Files |
// QDir::Drives | QDir::NoDotAndDotDot: no hidden entries, no "system" entries (FIFOs, sockets,
// devices, links that dangle or loop; Qt does keep a link to a FIFO, a socket or a device), no
// names the file system's encoding cannot decode. They come in discovery's order (see
// DirectoryOrder.h), on Qt 5 and Qt 6 alike.
struct FolderListing
{
    // The folder's absolute, clean path: an entry's path is this, a '/' unless it ends in one,
    // and the entry's name, as QFileInfo::absoluteFilePath gives it.
    QString absolutePath;
    std::vector<FolderEntry> entries;
    // False when the folder could not be opened; its listing is then empty. The system's listing
    // always knows; QDir's is asked only with ListingFacts::WithUndecodable.
    bool opened = true;
    // The folder that was listed, where the system tells.
    FolderIdentity identity;
    // With ListingFacts::WithUndecodable, the entries whose names Qt cannot spell, as nearly as
    // it can, below the folder's path as given, in the order the system lists them.
    QStringList undecodable;

    QString pathOf(const FolderEntry &entry) const
    {
        const bool slash = absolutePath.endsWith(QLatin1Char('/'));
        QString path;
        path.reserve(absolutePath.size() + 1 + entry.name.size());
        path.append(absolutePath);
        if (!slash)
            path.append(QLatin1Char('/'));
        return path.append(entry.name);
    }
};

// Lists the folder: through the system's own calls on POSIX systems, through QDir elsewhere.
FolderListing listFolder(const QString &folder, ListingFacts facts = ListingFacts::EntriesOnly);

// The identity of the folder at the path, for the QDir listing: FolderIdentity_win.cpp asks
// Windows, FolderIdentity_qt.cpp knows none. The POSIX listing takes it from the folder it holds
// open.
FolderIdentity folderIdentity(const QString &folder);

#endif // FOLDERLISTING_H
