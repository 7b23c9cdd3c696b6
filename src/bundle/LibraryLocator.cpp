#include "LibraryLocator.h"

#include "FileAccess.h"
#include "IBundleActivator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace LibraryLocator {

// A 64-bit build of a library is installed under its name with the four-character extension
// (".dll" by convention) replaced by this, and is preferred when present.
const QLatin1String wideLibrarySuffix("64.dll");

using EntryPoint = LibraryLoadCache::EntryPoint;

QString manifestFolder(const QString &manifestPath)
{
    return QFileInfo(manifestPath).absoluteDir().absolutePath();
}

QString widePath(const QString &path)
{
    return path.left(path.size() - 4) + wideLibrarySuffix;
}

// The file to load for an entry of a manifest in the folder (an absolute path), the 64-bit
// candidate when a file is there.
QString libraryPathIn(const QString &folder, const QString &library)
{
    const QString path = folder + QLatin1String("//") + library;
    // Too short to hold an extension: there is no 64-bit name to try.
    if (path.size() < 4)
        return path;
    const QString candidate = widePath(path);
    return QFile::exists(candidate) ? candidate : path;
}

// Manifests in many folders name one library through different relative texts. The dynamic
// loader keeps every distinct text it has been given for a loaded object and compares each new
// text against all of them, so a large start hands it one text per file: the canonical path.
// A path that has none (no file there) goes to the loader as built, so that it fails as before.
QString loaderPath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

int folderIndex(const QString &path, LibraryLoadCache &cache)
{
    const auto known = cache.folderPaths.constFind(path);
    if (known != cache.folderPaths.constEnd())
        return known.value();
    LibraryLoadCache::Folder folder;
    folder.path = path;
    cache.folders.append(folder);
    return cache.folderPaths.insert(path, cache.folders.size() - 1).value();
}

// The folder of a manifest depends only on the text before its file name when the path is
// absolute (the working directory plays no part) and the name is a plain one that cleaning
// cannot fold into the folder. Whether the path is absolute follows from that text as well, so
// it is asked once per text.
int manifestFolderIndex(const QString &manifestPath, LibraryLoadCache &cache)
{
    const int slash = manifestPath.lastIndexOf(QLatin1Char('/'));
    const QStringView name = QStringView(manifestPath).mid(slash + 1);
    const bool plainName = slash >= 0 && !name.isEmpty() && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QLatin1Char('\\'));
    if (!plainName)
        return folderIndex(manifestFolder(manifestPath), cache);
    const QString key = manifestPath.left(slash);
    auto known = cache.folderKeys.constFind(key);
    if (known == cache.folderKeys.constEnd()) {
        const int index = QDir::isAbsolutePath(manifestPath)
            ? folderIndex(manifestFolder(manifestPath), cache)
            : -1;
        known = cache.folderKeys.insert(key, index);
    }
    return known.value() >= 0 ? known.value() : folderIndex(manifestFolder(manifestPath), cache);
}

#ifndef Q_OS_WIN
// Where the system resolves a path one step at a time, following each link as it comes, the
// folder part of "folder//../../lib/x.so" can be replaced by the folder's canonical path: the
// steps after it start from the same directory either way, and from a canonical path a ".."
// leads to the text's own parent. Taking the leading "." and ".." steps on that text turns the
// many relative texts of one library into one, which is looked for and resolved once.
//
// The text the entry names below the canonical folder, or an empty text when the entry has too
// little after its leading steps to hold the four characters the 64-bit name replaces.
QString pathBelow(const QString &canonicalFolder, const QString &entry)
{
    int stem = canonicalFolder.size();
    if (stem == 1)
        stem = 0; // the root: nothing to take away, and nothing before the separator
    int at = 0;
    for (;;) {
        const QStringView rest = QStringView(entry).mid(at);
        if (rest.startsWith(QLatin1String("../"))) {
            if (stem > 0)
                stem = std::max(0, int(canonicalFolder.lastIndexOf(QLatin1Char('/'), stem - 1)));
            at += 3;
        } else if (rest.startsWith(QLatin1String("./"))) {
            at += 2;
        } else if (rest.startsWith(QLatin1Char('/'))) {
            at += 1;
        } else {
            break;
        }
    }
    if (entry.size() - at < 4)
        return QString();
    QString below;
    below.reserve(stem + 1 + entry.size() - at);
    below.append(canonicalFolder.constData(), stem).append(QLatin1Char('/'));
    return below.append(entry.constData() + at, entry.size() - at);
}

QString parentFolder(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The canonical path of a clean absolute folder path, or an empty text when it is not a folder
// that can be reached. Resolving a path follows its steps one at a time, so the canonical path of
// a folder is that of its parent with the folder's own name, unless the name is a link: the
// manifest folders of an installation share their parents, and each step is looked at once.
QString canonicalFolderPath(const QString &path, LibraryLoadCache &cache)
{
    QStringList pending;
    for (QString at = path; !cache.canonicalFolders.contains(at); at = parentFolder(at)) {
        if (at == QLatin1String("/")) {
            cache.canonicalFolders.insert(at, at);
            break;
        }
        pending.append(at);
    }
    for (int i = pending.size() - 1; i >= 0; --i) {
        const QString &step = pending.at(i);
        const QString parent = cache.canonicalFolders.value(parentFolder(step));
        QString canonical;
        if (!parent.isEmpty()) {
            const int name = step.lastIndexOf(QLatin1Char('/')) + 1;
            QString joined = parent.size() == 1 ? QString() : parent;
            joined.append(QLatin1Char('/')).append(step.constData() + name, step.size() - name);
            const QFileInfo info(joined);
            if (info.isSymLink()) {
                const QString resolved = info.canonicalFilePath();
                if (!resolved.isEmpty() && QFileInfo(resolved).isDir())
                    canonical = resolved;
            } else if (info.isDir()) {
                canonical = joined;
            }
        }
        cache.canonicalFolders.insert(step, canonical);
    }
    return cache.canonicalFolders.value(path);
}
// The canonical path of the folder when a path below it can be resolved from there; empty
// otherwise. Only a folder that is there stands in: a folder that cannot be reached has no
// canonical path that resolves the way the system resolves the path.
QString canonicalFolder(LibraryLoadCache::Folder &folder, LibraryLoadCache &cache)
{
    if (!folder.canonicalKnown) {
        // A folder path as libraryPath works it out is clean and absolute; anything else is
        // left to the general route.
        if (folder.path.startsWith(QLatin1Char('/')) && QDir::cleanPath(folder.path) == folder.path)
            folder.canonical = canonicalFolderPath(folder.path, cache);
        folder.canonicalKnown = true;
    }
    return folder.canonical;
}

bool cachedExists(const QString &path, LibraryLoadCache &cache)
{
    const auto known = cache.existing.constFind(path);
    if (known != cache.existing.constEnd())
        return known.value();
    return cache.existing.insert(path, QFile::exists(path)).value();
}

QString cachedLoaderPath(const QString &path, LibraryLoadCache &cache)
{
    const auto known = cache.loaderPaths.constFind(path);
    if (known != cache.loaderPaths.constEnd())
        return known.value();
    return cache.loaderPaths.insert(path, QFileInfo(path).canonicalFilePath()).value();
}
#endif

LibraryLoadCache::Target newTarget(LibraryLoadCache::Folder &folder, const QString &entry,
                                   LibraryLoadCache &cache)
{
    LibraryLoadCache::Target target;
#ifdef Q_OS_WIN
    // Windows takes ".." away from the text before it follows links: nothing to share there.
    Q_UNUSED(cache);
#else
    const QString canonical = canonicalFolder(folder, cache);
    const QString below = canonical.isEmpty() ? QString() : pathBelow(canonical, entry);
    if (!below.isEmpty()) {
        // Only the texts differ: the files asked about are the ones libraryPath asks about.
        const QString path = folder.path + QLatin1String("//") + entry;
        const QString wideBelow = widePath(below);
        const bool wide = cachedExists(wideBelow, cache);
        target.path = wide ? widePath(path) : path;
        const QString resolved = cachedLoaderPath(wide ? wideBelow : below, cache);
        target.loaderPath = resolved.isEmpty() ? target.path : resolved;
        return target;
    }
#endif
    target.path = libraryPathIn(folder.path, entry);
    target.loaderPath = loaderPath(target.path);
    return target;
}

LibraryLoadCache::Target &cachedTarget(const QString &manifestPath, const QString &entry,
                                       LibraryLoadCache &cache)
{
    LibraryLoadCache::Folder &folder = cache.folders[manifestFolderIndex(manifestPath, cache)];
    auto known = folder.targets.find(entry);
    if (known == folder.targets.end())
        known = folder.targets.insert(entry, newTarget(folder, entry, cache));
    return known.value();
}

// Loads the target's file unless this start has loaded it already, and gives the index of the
// library in the cache, or -1 with the loader's error when it does not load.
int loadTarget(LibraryLoadCache::Target &target, LibraryLoadCache &cache, QString *error)
{
    if (target.library >= 0)
        return target.library;
    const auto known = cache.loaded.constFind(target.loaderPath);
    if (known != cache.loaded.constEnd())
        return target.library = known.value();

    // The QLibrary object goes, the library stays loaded for the process. When the load fails,
    // the library was last loaded through the path as built, so its error string names that
    // path, not the canonical one.
    QLibrary library(target.loaderPath);
    QString loadedAs = target.loaderPath;
    if (!library.load()) {
        if (target.loaderPath != target.path) {
            library.setFileName(target.path);
            loadedAs = target.path;
        }
        if (target.loaderPath == target.path || !library.load()) {
            if (error)
                *error = library.errorString();
            return -1;
        }
    }
    LibraryLoadCache::Library loadedLibrary;
    loadedLibrary.loadedAs = loadedAs;
    cache.libraries.append(loadedLibrary);
    target.library = cache.libraries.size() - 1;
    cache.loaded.insert(loadedAs, target.library);
    return target.library;
}

EntryPoint cachedEntryPoint(int index, LibraryLoadCache &cache)
{
    LibraryLoadCache::Library &library = cache.libraries[index];
    if (!library.resolved) {
        library.entryPoint
            = reinterpret_cast<EntryPoint>(QLibrary(library.loadedAs).resolve("getbundle"));
        library.resolved = true;
    }
    return library.entryPoint;
}

// Loads the library for the entry and, when entryPoint is given, looks up "getbundle" in it.
// False, with the loader's error in error when that is given, when the library does not load.
bool loadLibrary(const QString &manifestPath, const QString &entry, LibraryLoadCache *cache,
                 EntryPoint *entryPoint, QString *error)
{
    if (cache) {
        LibraryLoadCache::Target &target = cachedTarget(manifestPath, entry, *cache);
        const int index = loadTarget(target, *cache, error);
        if (index < 0)
            return false;
        if (entryPoint)
            *entryPoint = cachedEntryPoint(index, *cache);
        return true;
    }

    // The QLibrary object goes, the library stays loaded for the process.
    QLibrary library(libraryPathIn(manifestFolder(manifestPath), entry));
    if (!library.load()) {
        if (error)
            *error = library.errorString();
        return false;
    }
    if (entryPoint)
        *entryPoint = reinterpret_cast<EntryPoint>(library.resolve("getbundle"));
    return true;
}

} // namespace LibraryLocator
