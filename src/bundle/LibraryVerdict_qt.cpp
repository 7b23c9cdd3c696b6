// Library inspection where the platform's image format is not read here: nothing is found against
// any library, and only a missing file is told.

#include "LibraryVerdict.h"

namespace LibraryVerdict {

FileImage readFileImage(const QString &)
{
    return FileImage();
}

bool suitsThisProcess(const LibraryImage &, QString *)
{
    return true;
}

} // namespace LibraryVerdict
