#ifndef LOADERSEARCH_H
#define LOADERSEARCH_H

#include "LibraryImage.h"

#include <QSet>
#include <QString>
#include <QStringList>

// Where the system's loader looks for the libraries that a library needs, as far as the files and
// the process's environment tell: LoaderSearch_unix.cpp models Linux's dynamic loader;
// LoaderSearch_qt.cpp, for the other systems (whose loaders resolve many names by rules that the
// files do not show), knows nothing, and so never claims a library missing.
namespace LibraryVerdict {

// The loader's search path, read once for every library of a dry run.
struct SearchPath
{
    bool known = false; // false: missing dependencies are never claimed
    QStringList environmentFolders; // before the image's own later folders (LD_LIBRARY_PATH)
    QStringList systemFolders; // after them: the defaults
    QSet<QString> systemNames; // file names the system's cache of libraries knows
    QSet<QString> loadedNames; // names of what this process has loaded already
};

SearchPath loaderSearchPath();
// Whether the loader, loading the library at the path, would find the library it needs under
// the name; Unknown where it cannot be told.
LibraryImage::Answer findsDependency(const QString &name, const LibraryImage &image,
                                     const QString &libraryPath, const SearchPath &search);

} // namespace LibraryVerdict

#endif // LOADERSEARCH_H
