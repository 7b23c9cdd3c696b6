#ifndef LIBRARYTARGETS_H
#define LIBRARYTARGETS_H

#include "LibraryLoadCache.h"

#include <QString>

// What the library locator asks of the platform: LibraryLocator_unix.cpp for systems that
// resolve a path one step at a time, LibraryLocator_qt.cpp for the others.
namespace LibraryLocator {

// The 64-bit name of a library path: its four-character extension replaced.
QString widePath(const QString &path);

// Fills the target of an entry in the folder through texts that every folder naming the same
// file shares, when the platform allows it; false leaves the target to the general route.
bool sharedTarget(LibraryLoadCache::Folder &folder, const QString &entry, LibraryLoadCache &cache,
                  LibraryLoadCache::Target &target);

} // namespace LibraryLocator

#endif // LIBRARYTARGETS_H
