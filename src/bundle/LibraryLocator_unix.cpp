#include "LibraryTargets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace LibraryLocator {

namespace {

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

} // namespace

bool sharedTarget(LibraryLoadCache::Folder &folder, const QString &entry, LibraryLoadCache &cache,
                  LibraryLoadCache::Target &target)
{
    const QString canonical = canonicalFolder(folder, cache);
    const QString below = canonical.isEmpty() ? QString() : pathBelow(canonical, entry);
    if (below.isEmpty())
        return false;
    // Only the texts differ: the files asked about are the ones libraryPath asks about.
    const QString path = folder.path + QLatin1String("//") + entry;
    const QString wideBelow = widePath(below);
    const bool wide = cachedExists(wideBelow, cache);
    target.path = wide ? widePath(path) : path;
    const QString resolved = cachedLoaderPath(wide ? wideBelow : below, cache);
    target.loaderPath = resolved.isEmpty() ? target.path : resolved;
    return true;
}

} // namespace LibraryLocator
