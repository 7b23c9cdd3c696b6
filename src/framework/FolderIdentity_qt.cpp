// The portable route of a folder's identity: Qt tells none, so discovery guards against link
// loops by the links' own paths alone.

#include "FolderListing.h"

FolderIdentity folderIdentity(const QString &)
{
    return {};
}
