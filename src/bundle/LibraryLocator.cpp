#include "LibraryLocator.h"

#include "LibraryTargets.h"

#include "FileAccess.h"
#include "IBundleActivator.h"
#include "LibraryVerdict.h"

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
    const QStringView keyText = QStringView(manifestPath).left(slash);
    if (cache.lastFolderIndex >= 0 && keyText == cache.lastFolderKey)
        return cache.lastFolderIndex;
    const QString key = keyText.toString();
    auto known = cache.folderKeys.constFind(key);
    if (known == cache.folderKeys.constEnd()) {
        const int index = QDir::isAbsolutePath(manifestPath)
            ? folderIndex(manifestFolder(manifestPath), cache)
            : -1;
        known = cache.folderKeys.insert(key, index);
    }
    if (known.value() < 0)
        return folderIndex(manifestFolder(manifestPath), cache);
    cache.lastFolderKey = key;
    cache.lastFolderIndex = known.value();
    return known.value();
}

LibraryLoadCache::Target newTarget(LibraryLoadCache::Folder &folder, const QString &entry,
                                   LibraryLoadCache &cache)
{
    LibraryLoadCache::Target target;
    if (sharedTarget(folder, entry, cache, target))
        return target;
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

    // A library for another Qt is refused before the loader sees it: loaded, it would bring a
    // second Qt Core into the process, which ends the process rather than the load. The file is
    // read once per start, like its load.
    auto refused = cache.otherQt.constFind(target.loaderPath);
    if (refused == cache.otherQt.constEnd())
        refused = cache.otherQt.insert(target.loaderPath,
                                       LibraryVerdict::otherQtMajor(target.loaderPath));
    if (refused.value() != 0) {
        if (error)
            *error = LibraryVerdict::otherQtRefusal(target.path, refused.value());
        return -1;
    }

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

    const QString path = libraryPathIn(manifestFolder(manifestPath), entry);
    const int otherQt = LibraryVerdict::otherQtMajor(path);
    if (otherQt != 0) {
        if (error)
            *error = LibraryVerdict::otherQtRefusal(path, otherQt);
        return false;
    }
    // The QLibrary object goes, the library stays loaded for the process.
    QLibrary library(path);
    if (!library.load()) {
        if (error)
            *error = library.errorString();
        return false;
    }
    if (entryPoint)
        *entryPoint = reinterpret_cast<EntryPoint>(library.resolve("getbundle"));
    return true;
}

bool predictLibrary(const QString &manifestPath, const QString &entry, LibraryLoadCache &cache,
                    bool entryPoint, const LibraryVerdict::SearchPath &search,
                    LoadPrediction &prediction)
{
    LibraryLoadCache::Target &target = cachedTarget(manifestPath, entry, cache);
    // Many entries name one file: each is judged once.
    if (target.verdict < 0) {
        auto known = cache.judged.constFind(target.loaderPath);
        if (known == cache.judged.constEnd()) {
            cache.verdicts.append(LibraryVerdict::judge(target.loaderPath, false, search));
            known = cache.judged.insert(target.loaderPath, cache.verdicts.size() - 1);
        }
        target.verdict = known.value();
    }
    const LibraryVerdict::Verdict &verdict = cache.verdicts.at(target.verdict);
    const bool noEntryPoint = verdict.finding == LibraryVerdict::Finding::None && entryPoint
        && verdict.image.exportsGetBundle == LibraryImage::No;
    if (verdict.finding == LibraryVerdict::Finding::None && !noEntryPoint)
        return false;
    prediction.path = target.path;
    const QString built = manifestFolder(manifestPath) + QLatin1String("//") + entry;
    prediction.candidate = built.size() < 4 ? QString() : widePath(built);
    prediction.verdict = verdict;
    if (noEntryPoint)
        prediction.verdict.finding = LibraryVerdict::Finding::NoEntryPoint;
    return true;
}

} // namespace LibraryLocator
