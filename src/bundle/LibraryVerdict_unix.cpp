// Library inspection on POSIX systems: ELF images, or Mach-O on macOS, read with the system's
// calls.

#include "LibraryVerdict.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LibraryVerdict {

namespace {

// A regular file open for reading; reads go to the offset asked for.
class DescriptorSource : public ImageSource
{
public:
    DescriptorSource(int descriptor, qint64 length)
        : descriptor(descriptor)
        , length(length)
    {
    }
    qint64 size() const override { return length; }
    bool read(qint64 offset, qint64 count, char *into) override
    {
        while (count > 0) {
            const ssize_t got = pread(descriptor, into, size_t(count), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            into += got;
            offset += got;
            count -= got;
        }
        return true;
    }

private:
    int descriptor;
    qint64 length;
};

// This process as an image would have to match it.
struct ProcessImage
{
    LibraryImage::Format format;
    quint32 machine; // 0: not known here, any processor is taken
    const char *machineName;
};

constexpr ProcessImage thisProcess()
{
#if defined(Q_OS_DARWIN)
#if defined(__x86_64__)
    return { LibraryImage::MachO, 0x01000007, "x86-64" };
#elif defined(__aarch64__)
    return { LibraryImage::MachO, 0x0100000c, "ARM64" };
#else
    return { LibraryImage::MachO, 0, "this processor" };
#endif
#elif defined(__x86_64__)
    return { LibraryImage::Elf, 62, "x86-64" };
#elif defined(__aarch64__)
    return { LibraryImage::Elf, 183, "AArch64" };
#elif defined(__i386__)
    return { LibraryImage::Elf, 3, "x86" };
#elif defined(__arm__)
    return { LibraryImage::Elf, 40, "ARM" };
#elif defined(__riscv) && __riscv_xlen == 64
    return { LibraryImage::Elf, 243, "RISC-V" };
#elif defined(__powerpc64__)
    return { LibraryImage::Elf, 21, "PowerPC 64" };
#elif defined(__s390x__)
    return { LibraryImage::Elf, 22, "S/390" };
#else
    return { LibraryImage::Elf, 0, "this processor" };
#endif
}

// The file's state as opening it tells, without ever blocking on a FIFO or acting on a device:
// what is not a regular file is never read.
Finding openRegular(const QString &path, int &descriptor, qint64 &size)
{
    const QByteArray name = QFile::encodeName(path);
    do {
        descriptor = open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return Finding::Missing;
        struct stat status;
        if (stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode))
            return Finding::NotAFile;
        return Finding::Unreadable;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        descriptor = -1;
        return Finding::NotAFile;
    }
    size = qint64(status.st_size);
    return Finding::None;
}

} // namespace

FileImage readFileImage(const QString &path)
{
    FileImage file;
    int descriptor = -1;
    qint64 size = 0;
    file.finding = openRegular(path, descriptor, size);
    file.read = true;
    if (file.finding != Finding::None)
        return file;
    DescriptorSource source(descriptor, size);
    constexpr ProcessImage process = thisProcess();
    file.image = process.format == LibraryImage::MachO
        ? LibraryImageReader::readMachO(source, process.machine)
        : LibraryImageReader::readElf(source);
    close(descriptor);
    file.finding = findingOf(file.image);
    return file;
}

bool suitsThisProcess(const LibraryImage &image, QString *words)
{
    constexpr ProcessImage process = thisProcess();
    if (words)
        *words = QStringLiteral("%1-bit %2")
                     .arg(QT_POINTER_SIZE * 8)
                     .arg(QLatin1String(process.machineName));
    return image.format == process.format && image.bits == QT_POINTER_SIZE * 8
        && image.bigEndian == (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        && (process.machine == 0 || image.machine == process.machine);
}

} // namespace LibraryVerdict
