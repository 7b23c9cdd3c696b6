// Library inspection on Windows: PE images, read through Qt's files. Whether the loader would find
// the DLLs an image imports is not told: the system resolves many of them by rules of its own
// (known DLLs, API sets, side-by-side assemblies) that the files do not show.

#include "LibraryInspection.h"

#include <QFile>
#include <QFileInfo>

namespace LibraryInspection {

namespace {

class FileSource : public ImageSource
{
public:
    explicit FileSource(QFile &file)
        : file(file)
    {
    }
    qint64 size() const override { return file.size(); }
    bool read(qint64 offset, qint64 count, char *into) override
    {
        return file.seek(offset) && file.read(into, count) == count;
    }

private:
    QFile &file;
};

constexpr quint32 thisMachine()
{
#if defined(_M_X64) || defined(__x86_64__)
    return 0x8664;
#elif defined(_M_ARM64) || defined(__aarch64__)
    return 0xaa64;
#elif defined(_M_IX86) || defined(__i386__)
    return 0x14c;
#else
    return 0;
#endif
}

const char *thisMachineName()
{
#if defined(_M_X64) || defined(__x86_64__)
    return "x86-64";
#elif defined(_M_ARM64) || defined(__aarch64__)
    return "ARM64";
#elif defined(_M_IX86) || defined(__i386__)
    return "x86";
#else
    return "this processor";
#endif
}

} // namespace

FileImage readFileImage(const QString &path)
{
    FileImage file;
    file.read = true;
    const QFileInfo info(path);
    if (!info.exists()) {
        file.finding = Finding::Missing;
        return file;
    }
    // Only a plain file is opened: a device or a pipe can act on being opened.
    if (!info.isFile()) {
        file.finding = Finding::NotAFile;
        return file;
    }
    QFile handle(path);
    if (!handle.open(QIODevice::ReadOnly)) {
        file.finding = Finding::Unreadable;
        return file;
    }
    FileSource source(handle);
    file.image = LibraryImageReader::readPe(source);
    if (file.image.kind == LibraryImage::NotAnImage)
        file.finding = Finding::NotALibrary;
    else if (file.image.kind == LibraryImage::Damaged)
        file.finding = Finding::Damaged;
    return file;
}

bool suitsThisProcess(const LibraryImage &image, QString *words)
{
    if (words)
        *words = QStringLiteral("%1-bit %2")
                     .arg(QT_POINTER_SIZE * 8)
                     .arg(QLatin1String(thisMachineName()));
    return image.format == LibraryImage::Pe && image.bits == QT_POINTER_SIZE * 8
        && (thisMachine() == 0 || image.machine == thisMachine());
}

SearchPath loaderSearchPath()
{
    return SearchPath();
}

LibraryImage::Answer findsDependency(const QString &, const LibraryImage &, const QString &,
                                     const SearchPath &)
{
    return LibraryImage::Unknown;
}

} // namespace LibraryInspection
