// Library inspection on POSIX systems: ELF images, or Mach-O on macOS, read with the system's
// calls; on Linux, the dynamic loader's search for the libraries an image needs.

#include "LibraryInspection.h"

#include "FileAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(Q_OS_LINUX)
#include <link.h>
#endif

namespace LibraryInspection {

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
    const char *multiarch; // Debian's folder name for the processor's libraries
};

constexpr ProcessImage thisProcess()
{
#if defined(Q_OS_DARWIN)
#if defined(__x86_64__)
    return { LibraryImage::MachO, 0x01000007, "x86-64", nullptr };
#elif defined(__aarch64__)
    return { LibraryImage::MachO, 0x0100000c, "ARM64", nullptr };
#else
    return { LibraryImage::MachO, 0, "this processor", nullptr };
#endif
#elif defined(__x86_64__)
    return { LibraryImage::Elf, 62, "x86-64", "x86_64-linux-gnu" };
#elif defined(__aarch64__)
    return { LibraryImage::Elf, 183, "AArch64", "aarch64-linux-gnu" };
#elif defined(__i386__)
    return { LibraryImage::Elf, 3, "x86", "i386-linux-gnu" };
#elif defined(__arm__)
    return { LibraryImage::Elf, 40, "ARM", "arm-linux-gnueabihf" };
#elif defined(__riscv) && __riscv_xlen == 64
    return { LibraryImage::Elf, 243, "RISC-V", "riscv64-linux-gnu" };
#elif defined(__powerpc64__)
    return { LibraryImage::Elf, 21, "PowerPC 64", "powerpc64le-linux-gnu" };
#elif defined(__s390x__)
    return { LibraryImage::Elf, 22, "S/390", "s390x-linux-gnu" };
#else
    return { LibraryImage::Elf, 0, "this processor", nullptr };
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

QString originOf(const QString &libraryPath)
{
    const QString canonical = QFileInfo(libraryPath).canonicalFilePath();
    return QFileInfo(canonical.isEmpty() ? libraryPath : canonical).absolutePath();
}

// A folder of an image's search list with $ORIGIN (the library's own folder) put in; false for
// one with another token ($LIB, $PLATFORM), which depends on the loader's build.
bool expandFolder(QString folder, const QString &origin, QString &out)
{
    folder.replace(QLatin1String("${ORIGIN}"), origin);
    folder.replace(QLatin1String("$ORIGIN"), origin);
    if (folder.contains(QLatin1Char('$')))
        return false;
    out = folder;
    return true;
}

bool inFolder(const QString &folder, const QString &name)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + name);
}

#if defined(Q_OS_LINUX)
// The names the system's cache of libraries (/etc/ld.so.cache, written by ldconfig) knows.
void readLibraryCache(SearchPath &search)
{
    QByteArray bytes;
    if (FileAccess::readRegularFile(QStringLiteral("/etc/ld.so.cache"), 64 << 20, bytes)
        != FileAccess::ReadOutcome::Read)
        return;
    const QByteArray magic("glibc-ld.so.cache1.1");
    // An old-format table may come first; the new one follows it.
    const int start = bytes.indexOf(magic);
    if (start < 0 || bytes.size() - start < 48)
        return;
    const uchar *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 count = qFromLittleEndian<quint32>(data + start + 20);
    for (quint32 i = 0; i < count; ++i) {
        const qint64 entry = qint64(start) + 48 + qint64(i) * 24;
        if (entry + 24 > bytes.size())
            return;
        // Offsets are from the start of the new table.
        const quint32 key = qFromLittleEndian<quint32>(data + entry + 4);
        const quint32 value = qFromLittleEndian<quint32>(data + entry + 8);
        if (qint64(start) + key >= bytes.size() || qint64(start) + value >= bytes.size())
            continue;
        search.systemNames.insert(QString::fromUtf8(bytes.constData() + start + key));
        const QString path = QString::fromUtf8(bytes.constData() + start + value);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !search.systemFolders.contains(path.left(slash)))
            search.systemFolders.append(path.left(slash));
    }
}

int noteLoaded(struct dl_phdr_info *info, size_t, void *data)
{
    SearchPath &search = *static_cast<SearchPath *>(data);
    // The program itself has no name here, the kernel's vDSO a bare one: neither has a folder.
    if (info->dlpi_name && *info->dlpi_name == '/') {
        const QFileInfo file(QFile::decodeName(info->dlpi_name));
        search.loadedNames.insert(file.fileName());
        // A library found once is found again: what an executable's own run path gives is
        // not read here, but its folder is among these.
        const QString folder = file.absolutePath();
        if (!search.systemFolders.contains(folder))
            search.systemFolders.append(folder);
    }
    return 0;
}
#endif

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
    if (file.image.kind == LibraryImage::NotAnImage)
        file.finding = Finding::NotALibrary;
    else if (file.image.kind == LibraryImage::Damaged)
        file.finding = Finding::Damaged;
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

SearchPath loaderSearchPath()
{
    SearchPath search;
#if defined(Q_OS_LINUX)
    search.known = true;
    // The loader splits the variable at colons and semicolons; an empty entry is the current
    // folder.
    const QString variable = QFile::decodeName(qgetenv("LD_LIBRARY_PATH"));
    for (QString folder : variable.split(QRegularExpression(QStringLiteral("[:;]")))) {
        if (folder.isEmpty())
            folder = QStringLiteral(".");
        search.environmentFolders.append(folder);
    }
    if (variable.isEmpty())
        search.environmentFolders.clear();
    readLibraryCache(search);
    constexpr ProcessImage process = thisProcess();
    QStringList defaults { QStringLiteral("/lib"), QStringLiteral("/usr/lib"),
                           QStringLiteral("/lib64"), QStringLiteral("/usr/lib64") };
    if (process.multiarch) {
        defaults.prepend(QStringLiteral("/usr/lib/") + QLatin1String(process.multiarch));
        defaults.prepend(QStringLiteral("/lib/") + QLatin1String(process.multiarch));
    }
    for (const QString &folder : qAsConst(defaults)) {
        if (!search.systemFolders.contains(folder))
            search.systemFolders.append(folder);
    }
    dl_iterate_phdr(noteLoaded, &search);
#endif
    return search;
}

LibraryImage::Answer findsDependency(const QString &name, const LibraryImage &image,
                                     const QString &libraryPath, const SearchPath &search)
{
    if (!search.known)
        return LibraryImage::Unknown;
    // A name with a slash is a path, taken as it stands.
    if (name.contains(QLatin1Char('/')))
        return QFileInfo::exists(name) ? LibraryImage::Yes : LibraryImage::No;
    if (search.loadedNames.contains(name) || search.systemNames.contains(name))
        return LibraryImage::Yes;
    const QString origin = originOf(libraryPath);
    bool uncertain = false;
    const auto anyHolds = [&](const QStringList &folders, bool expand) {
        for (const QString &folder : folders) {
            QString expanded = folder;
            if (expand && !expandFolder(folder, origin, expanded)) {
                uncertain = true;
                continue;
            }
            if (inFolder(expanded, name))
                return true;
        }
        return false;
    };
    if (anyHolds(image.searchFirst, true) || anyHolds(search.environmentFolders, false)
        || anyHolds(image.searchAfter, true) || anyHolds(search.systemFolders, false))
        return LibraryImage::Yes;
    return uncertain ? LibraryImage::Unknown : LibraryImage::No;
}

} // namespace LibraryInspection
