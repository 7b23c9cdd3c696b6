// The loader's search on POSIX systems: Linux's dynamic loader, as ld.so(8) describes it, told
// from an image's own run paths, LD_LIBRARY_PATH, the system's cache of libraries
// (/etc/ld.so.cache), its default folders and what the process has loaded. Other systems' loaders
// are not modelled: nothing is claimed missing there.

#include "LoaderSearch.h"

#include "FileAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#if defined(Q_OS_LINUX)
#include <link.h>
#endif

namespace LibraryVerdict {

namespace {

// Debian's folder name for the libraries of this processor, or null.
constexpr const char *multiarchFolder()
{
#if defined(__x86_64__)
    return "x86_64-linux-gnu";
#elif defined(__aarch64__)
    return "aarch64-linux-gnu";
#elif defined(__i386__)
    return "i386-linux-gnu";
#elif defined(__arm__)
    return "arm-linux-gnueabihf";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64-linux-gnu";
#elif defined(__powerpc64__)
    return "powerpc64le-linux-gnu";
#elif defined(__s390x__)
    return "s390x-linux-gnu";
#else
    return nullptr;
#endif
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
    QStringList defaults { QStringLiteral("/lib"), QStringLiteral("/usr/lib"),
                           QStringLiteral("/lib64"), QStringLiteral("/usr/lib64") };
    if (const char *folder = multiarchFolder()) {
        defaults.prepend(QStringLiteral("/usr/lib/") + QLatin1String(folder));
        defaults.prepend(QStringLiteral("/lib/") + QLatin1String(folder));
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

} // namespace LibraryVerdict
