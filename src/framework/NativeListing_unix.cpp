/*
 * Lists a folder through readdir to find names that Qt cannot spell, which its own listing leaves
 * out.
 */
#include "NativeListing.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <QFile>

#include <cstring>
#include <dirent.h>

NativeListing nativeListing(const QString &folder)
{
    NativeListing listing;
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = ::opendir(path.constData());
    if (!dir) {
        listing.listable = false;
        return listing;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        bool ascii = true;
        for (const char *c = name; *c && ascii; ++c)
            ascii = (static_cast<unsigned char>(*c) & 0x80) == 0;
        // ASCII names, "." and ".." among them, skip the conversion below.
        if (ascii)
            continue;
        const QByteArray bytes(name, int(std::strlen(name)));
        // A name whose bytes change when decoded and encoded again is one Qt cannot spell.
        if (QFile::encodeName(QFile::decodeName(bytes)) != bytes)
            listing.undecodable.append(folder + QLatin1Char('/') + QFile::decodeName(bytes));
    }
    ::closedir(dir);
    return listing;
}

#endif
