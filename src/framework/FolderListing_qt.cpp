// FolderListing where names are UTF-16 text (Windows): QDir lists the folder, so Qt can spell
// every name; only a folder it cannot read is lost without a word.

#include "FolderListing.h"

#include "DirectoryOrder.h"

#include <QDir>
#include <QFileInfo>

namespace {

QFileInfoList listEntries(const QDir &dir)
{
    const QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 sorts names by its own, newer lower-case tables.
    QFileInfoList entries = dir.entryInfoList(filters, QDir::Unsorted);
    sortDirectoryEntries(entries);
    return entries;
#else
    // Ascending by name without regard to case: the order discovery has always walked in.
    return dir.entryInfoList(filters, QDir::Name | QDir::IgnoreCase);
#endif
}

} // namespace

FolderListing listFolder(const QString &folder, ListingFacts facts)
{
    FolderListing listing;
    const QDir dir(folder);
    listing.absolutePath = dir.absolutePath();
    if (facts == ListingFacts::WithUndecodable)
        listing.opened = QFileInfo(folder).isReadable();
    listing.identity = folderIdentity(folder);
    const QFileInfoList entries = listEntries(dir);
    listing.entries.reserve(size_t(entries.size()));
    for (const QFileInfo &entry : entries) {
        bool link = entry.isSymLink();
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
        link = link || entry.isJunction();
#endif
        listing.entries.push_back({ entry.fileName(), entry.isDir(), link });
    }
    return listing;
}
