#include "LibraryVerdict.h"

#include <QDir>
#include <QFileInfo>

namespace LibraryVerdict {

Finding findingOf(const LibraryImage &image)
{
    if (image.kind == LibraryImage::NotAnImage)
        return Finding::NotALibrary;
    if (image.kind == LibraryImage::Damaged)
        return Finding::Damaged;
    return Finding::None;
}

int otherQtMajor(const QString &path)
{
    const FileImage file = readFileImage(path);
    if (!file.read || file.finding != Finding::None || !suitsThisProcess(file.image, nullptr))
        return 0;
    const int needed = LibraryImageReader::qtCoreMajor(file.image.needed);
    return needed == QT_VERSION_MAJOR ? 0 : needed;
}

QString otherQtRefusal(const QString &path, int major)
{
    // The loader's own messages name the file with the system's separators.
    return QStringLiteral("Cannot load library %1: (it is built for Qt %2, and this process runs "
                          "Qt %3: loading it would bring a second Qt Core into the process)")
        .arg(QDir::toNativeSeparators(path))
        .arg(major)
        .arg(QT_VERSION_MAJOR);
}

Verdict judge(const QString &path, bool entryPoint, const SearchPath &search)
{
    Verdict verdict;
    const FileImage file = readFileImage(path);
    verdict.image = file.image;
    if (!file.read) {
        // Without the platform's format, only a missing file is certain.
        if (!QFileInfo::exists(path))
            verdict.finding = Finding::Missing;
        return verdict;
    }
    if (file.finding != Finding::None) {
        verdict.finding = file.finding;
        return verdict;
    }
    const LibraryImage &image = file.image;
    if (!suitsThisProcess(image, &verdict.thisProcess)) {
        verdict.finding = Finding::OtherArchitecture;
        return verdict;
    }
    if (image.kind != LibraryImage::SharedLibrary) {
        verdict.finding = Finding::NotShared;
        return verdict;
    }
    const int major = LibraryImageReader::qtCoreMajor(image.needed);
    if (major != 0 && major != QT_VERSION_MAJOR) {
        verdict.finding = Finding::OtherQt;
        verdict.qtMajor = major;
        return verdict;
    }
    if (search.known) {
        for (const QString &name : image.needed) {
            if (findsDependency(name, image, path, search) == LibraryImage::No) {
                verdict.finding = Finding::DependencyMissing;
                verdict.dependency = name;
                return verdict;
            }
        }
    }
    if (entryPoint && image.exportsGetBundle == LibraryImage::No)
        verdict.finding = Finding::NoEntryPoint;
    return verdict;
}

} // namespace LibraryVerdict
