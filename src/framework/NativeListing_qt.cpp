#include "NativeListing.h"

#include <QtGlobal>

#ifndef Q_OS_UNIX

#include <QFileInfo>

// Names are UTF-16 text here, so Qt can spell every one; only a folder it cannot read is lost.
NativeListing nativeListing(const QString &folder)
{
    NativeListing listing;
    const QFileInfo info(folder);
    listing.listable = info.isReadable();
    return listing;
}

#endif
