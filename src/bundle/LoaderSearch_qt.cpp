// The loader's search where it is not modelled: nothing is known, nothing claimed missing.

#include "LoaderSearch.h"

namespace LibraryVerdict {

SearchPath loaderSearchPath()
{
    return SearchPath();
}

LibraryImage::Answer findsDependency(const QString &, const LibraryImage &, const QString &,
                                     const SearchPath &)
{
    return LibraryImage::Unknown;
}

} // namespace LibraryVerdict
