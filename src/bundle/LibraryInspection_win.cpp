// Library inspection on Windows: PE images, read through Qt's files.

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
    file.finding = findingOf(file.image);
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

} // namespace LibraryInspection
