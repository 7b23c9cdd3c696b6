#ifndef NATIVELISTING_H
#define NATIVELISTING_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// What Qt's listing of a folder passes over without a word: Qt leaves out names that the file
// system's encoding cannot decode, and gives an empty listing for a folder it cannot open. Only
// the system's own listing shows either.
struct NativeListing
{
    bool listable = true; // the folder could be opened and read
    QStringList undecodable; // entries whose names Qt cannot spell, as nearly as it can
};

// Lists the folder through the system; on systems whose names are always text (Windows), only
// whether Qt can read it.
NativeListing nativeListing(const QString &folder);

#endif // NATIVELISTING_H
