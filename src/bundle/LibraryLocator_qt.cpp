#include "LibraryTargets.h"

namespace LibraryLocator {

// Windows takes ".." away from a path's text before it follows links, so the texts of one library
// cannot be shared through a folder's canonical path: every target goes the general route.
bool sharedTarget(LibraryLoadCache::Folder &, const QString &, LibraryLoadCache &,
                  LibraryLoadCache::Target &)
{
    return false;
}

} // namespace LibraryLocator
