#ifndef DIRECTORYORDER_H
#define DIRECTORYORDER_H

#include "FolderListing.h"

#include <QFileInfoList>

#include <vector>

// Puts the entries of one directory, listed unsorted (in the order the file system gives them),
// into the order of QDir's default sort on Qt 5.15: ascending by file name in lower case as
// lowerCase gives it, compared unit by unit. Qt 6 lower-cases names with newer Unicode tables;
// discovery order decides which bundle serves a dependency, so it must not change with the Qt a
// host uses. Names that are equal in lower case keep the order that Qt 5.15's sort of the same
// listing gives them. Both forms sort alike: the same names in the same order come out the same.
void sortDirectoryEntries(QFileInfoList &entries);
void sortDirectoryEntries(std::vector<FolderEntry> &entries);

#endif // DIRECTORYORDER_H
