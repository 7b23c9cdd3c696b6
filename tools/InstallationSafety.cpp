#include "InstallationSafety.h"

#include "FileSafety.h"
#include "LibraryLocator.h"
#include "ParallelFor.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPair>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

using FileSafety::Look;

// Looking costs one system call a file; a hundred thousand manifests are looked at on a few
// threads, as they were read.
constexpr int looksPerThread = 4096;
constexpr int maximumLookingThreads = 8;
constexpr int looksPerClaim = 256;
// Going through the manifests costs a few hash lookups each.
constexpr int manifestsPerThread = 8192;

void lookAll(const QVector<QString> &paths, QVector<Look> &looks)
{
    const int count = paths.size();
    looks.resize(count);
    Look *const out = looks.data();
    std::atomic<int> next { 0 };
    const auto work = [&paths, out, &next, count]() noexcept {
        // Nothing may leave a thread: what it could not look at stays unknown, and unknown is
        // never warned about.
        try {
            FileSafety::Looker looker;
            for (;;) {
                const int first = next.fetch_add(looksPerClaim, std::memory_order_relaxed);
                if (first >= count)
                    return;
                const int last = qMin(count, first + looksPerClaim);
                for (int i = first; i < last; ++i)
                    out[i] = looker.look(paths.at(i));
            }
        } catch (...) {
        }
    };
    if (!Threads::parallelFor(
            Threads::helperThreads({ looksPerThread, maximumLookingThreads }, count), work))
        work();
}

// Whether others than the installation's owner (the administrator aside) can change the file.
bool isExposed(const Look &look, qint64 owner)
{
    return look.known
        && (look.everyoneMayWrite
            || (owner >= 0 && look.owner != owner && !FileSafety::isAdministrator(look.owner)));
}

// What is wrong with a file or folder of an installation whose owner is `owner`, or an empty
// text. `what` names it at the start of the text.
QString judged(const Look &look, qint64 owner, const QString &what, const QString &consequence)
{
    if (!look.known)
        return QString();
    if (look.everyoneMayWrite)
        return QStringLiteral("%1 can be written by every user of the machine: %2")
            .arg(what, consequence.arg(QStringLiteral("anyone")));
    if (owner >= 0 && look.owner != owner && !FileSafety::isAdministrator(look.owner)) {
        const QString other = FileSafety::ownerName(look.owner);
        return QStringLiteral("%1 belongs to %2, not to %3, who owns the installation: %4")
            .arg(what, other, FileSafety::ownerName(owner), consequence.arg(other));
    }
    return QString();
}

// Runs work(first, last) over claims of [0, count) on the calling thread and a few more, as the
// manifests were read; a claim a thread could not finish (no memory for it) is done again on the
// calling thread, so the threads change no result. work must let nothing escape it.
template<typename Work> void forEachClaim(int count, int perThread, const Work &work)
{
    constexpr int perClaim = 512;
    std::atomic<int> next { 0 };
    std::vector<char> done(size_t((count + perClaim - 1) / perClaim), 0);
    const auto claims = [&]() noexcept {
        try {
            for (;;) {
                const int first = next.fetch_add(perClaim, std::memory_order_relaxed);
                if (first >= count)
                    return;
                work(first, qMin(count, first + perClaim));
                done[size_t(first / perClaim)] = 1;
            }
        } catch (...) {
        }
    };
    Threads::parallelFor(Threads::helperThreads({ perThread, maximumLookingThreads }, count),
                         claims);
    for (size_t c = 0; c < done.size(); ++c) {
        if (!done[c])
            work(int(c) * perClaim, qMin(count, int(c + 1) * perClaim));
    }
}

QString absoluteFolder(const QString &folder)
{
    QString path = QDir(folder).absolutePath();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

InstallationSafety::InstallationSafety(const QStringList &givenRoots)
{
    for (const QString &root : givenRoots)
        roots.append(absoluteFolder(root));
}

namespace {

// What one thread finds on its way through the manifests: the folders and library files they
// reach, each with the first manifest that reaches it (and that manifest's root, for a folder).
// Neighbouring manifests mostly share a folder, whose entries are resolved once.
struct Reached
{
    QHash<QString, QPair<int, int>> folders; // first manifest, its root
    QHash<QString, int> libraries; // first manifest
    QString lastFolder;
    QHash<QString, QString> lastFolderEntries; // entry -> the path it names
};

// The path a "LoadDLL" entry names, from the manifest's folder.
const QString &namedLibrary(Reached &reached, const QString &folder, const QString &entry)
{
    if (folder != reached.lastFolder) {
        reached.lastFolder = folder;
        reached.lastFolderEntries.clear();
    }
    auto known = reached.lastFolderEntries.constFind(entry);
    if (known == reached.lastFolderEntries.constEnd())
        known = reached.lastFolderEntries.insert(
            entry, QDir::cleanPath(folder + QLatin1Char('/') + entry));
    return known.value();
}

using Manifest = InstallationSafety::Manifest;

// The index of the longest given folder the path lies in; -1 for none.
int rootOf(const QStringList &roots, const QString &path)
{
    int found = -1;
    for (int r = 0; r < roots.size(); ++r) {
        const QString &root = roots.at(r);
        if (path.size() > root.size() && path.startsWith(root)
            && (path.at(root.size()) == QLatin1Char('/') || root.endsWith(QLatin1Char('/')))
            && (found < 0 || roots.at(found).size() < root.size()))
            found = r;
    }
    return found;
}

// The folders and libraries the manifests reach, gathered on a few threads; each manifest's root
// into manifestRoot.
std::vector<Reached> gatherReached(const QStringList &roots, const QVector<Manifest> &manifests,
                                   std::vector<int> &manifestRoot)
{
    std::mutex lock;
    std::vector<Reached> everyReached;
    forEachClaim(manifests.size(), manifestsPerThread, [&](int first, int last) {
        Reached reached;
        QString lastFolder;
        for (int m = first; m < last; ++m) {
            const Manifest &manifest = manifests.at(m);
            const QString &path = manifest.path;
            const int root = rootOf(roots, path);
            manifestRoot[size_t(m)] = root;
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            const QStringView folderView = QStringView(path).left(qMax(slash, 0));
            if (folderView != QStringView(lastFolder)) {
                lastFolder = folderView.toString();
                // Up from the manifest's folder to its root, until a folder reached already.
                const int stop = root >= 0 ? roots.at(root).size() : lastFolder.size();
                QString folder = lastFolder;
                while (!folder.isEmpty() && !reached.folders.contains(folder)) {
                    reached.folders.insert(folder, qMakePair(m, root));
                    if (folder.size() <= stop)
                        break;
                    folder.truncate(qMax(folder.lastIndexOf(QLatin1Char('/')), 0));
                }
            }
            for (int l = 0; l < manifest.loaded; ++l) {
                const QString &named = namedLibrary(reached, lastFolder, manifest.libraries.at(l));
                if (!reached.libraries.contains(named))
                    reached.libraries.insert(named, m);
            }
        }
        const std::lock_guard<std::mutex> guard(lock);
        everyReached.push_back(std::move(reached));
    });
    return everyReached;
}

// Each distinct folder (with its first manifest and that one's root) and library once, the first
// manifest that reaches it deciding.
void mergeReached(const std::vector<Reached> &everyReached,
                  QHash<QString, QPair<int, int>> &folders, QHash<QString, int> &named)
{
    for (const Reached &reached : everyReached) {
        for (auto it = reached.folders.constBegin(); it != reached.folders.constEnd(); ++it) {
            auto known = folders.find(it.key());
            if (known == folders.end())
                folders.insert(it.key(), it.value());
            else if (it.value().first < known.value().first)
                known.value() = it.value();
        }
        for (auto it = reached.libraries.constBegin(); it != reached.libraries.constEnd(); ++it)
            named.insert(it.key(), 0);
    }
}

struct Folder
{
    QString path;
    int manifest;
    int root;
    int item;
};

// Everything to look at, each path once: the roots, the manifests the reader said nothing of,
// the folders, the files the loader would be given for the libraries. Each entry below is an
// index into paths.
struct Items
{
    QVector<QString> paths;
    QVector<int> manifestItem; // by manifest, -1 where the reader said who may change it
    QVector<Folder> folderList;
    QHash<QString, int> loadedItems; // by the file the loader would be given
};

// named: each library as its manifest names it, given its item here.
Items listItems(const QStringList &roots, const QVector<Manifest> &manifests,
                const QHash<QString, QPair<int, int>> &folders, QHash<QString, int> &named)
{
    Items items;
    QVector<QString> &paths = items.paths;
    for (const QString &root : roots)
        paths.append(root);
    items.manifestItem.fill(-1, manifests.size());
    for (int m = 0; m < manifests.size(); ++m) {
        if (!manifests.at(m).file.known) {
            items.manifestItem[m] = paths.size();
            paths.append(manifests.at(m).path);
        }
    }
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        items.folderList.append(
            { it.key(), it.value().first, it.value().second, int(paths.size()) });
        paths.append(it.key());
    }
    for (auto it = named.begin(); it != named.end(); ++it) {
        // The 64-bit build, where one is installed, follows from the path alone.
        const QFileInfo entry(it.key());
        const QString file
            = QDir::cleanPath(LibraryLocator::libraryPathIn(entry.path(), entry.fileName()));
        auto loaded = items.loadedItems.constFind(file);
        if (loaded == items.loadedItems.constEnd()) {
            loaded = items.loadedItems.insert(file, paths.size());
            paths.append(file);
        }
        it.value() = loaded.value();
    }
    return items;
}

qint64 ownerOf(const QVector<Look> &looks, int root)
{
    return root >= 0 ? looks.at(root).owner : qint64(-1);
}

// In the order the manifests reach them: by the first manifest, a folder before the folders above
// it.
QStringList folderWarnings(QVector<Folder> folderList, const QVector<Look> &looks)
{
    std::sort(folderList.begin(), folderList.end(), [](const Folder &a, const Folder &b) {
        return a.manifest != b.manifest ? a.manifest < b.manifest : a.path.size() > b.path.size();
    });
    QStringList warnings;
    for (const Folder &folder : qAsConst(folderList)) {
        const qint64 owner = ownerOf(looks, folder.root);
        if (isExposed(looks.at(folder.item), owner))
            warnings.append(judged(looks.at(folder.item), owner,
                                   QStringLiteral("folder ") + folder.path,
                                   QStringLiteral("%1 can put bundles there or change them")));
    }
    return warnings;
}

// The warnings about the libraries each manifest loads, into warnings by manifest.
void warnAboutLibraries(const QVector<Manifest> &manifests, const std::vector<int> &manifestRoot,
                        const QHash<QString, int> &named, const Items &items,
                        const QVector<Look> &looks, QStringList *warnings)
{
    forEachClaim(manifests.size(), manifestsPerThread, [&](int first, int last) {
        Reached reached;
        for (int m = first; m < last; ++m) {
            const Manifest &manifest = manifests.at(m);
            const int slash = manifest.path.lastIndexOf(QLatin1Char('/'));
            const QString folder = manifest.path.left(qMax(slash, 0));
            const qint64 owner = ownerOf(looks, manifestRoot[size_t(m)]);
            for (int l = 0; l < manifest.loaded; ++l) {
                const int item
                    = named.value(namedLibrary(reached, folder, manifest.libraries.at(l)));
                if (isExposed(looks.at(item), owner))
                    warnings[m].append(judged(looks.at(item), owner,
                                              QStringLiteral("library ") + items.paths.at(item),
                                              QStringLiteral("%1 can change the code it runs")));
            }
        }
    });
}

} // namespace

InstallationSafety::Findings InstallationSafety::check(const QVector<Manifest> &manifests) const
{
    const int count = manifests.size();
    std::vector<int> manifestRoot(size_t(count), -1);
    const std::vector<Reached> everyReached = gatherReached(roots, manifests, manifestRoot);
    QHash<QString, QPair<int, int>> folders;
    QHash<QString, int> named;
    mergeReached(everyReached, folders, named);
    const Items items = listItems(roots, manifests, folders, named);
    QVector<Look> looks;
    lookAll(items.paths, looks);

    Findings findings;
    findings.folderWarnings = folderWarnings(items.folderList, looks);
    findings.byManifest.resize(count);
    bool anyLibraryExposed = false;
    for (auto it = items.loadedItems.constBegin(); it != items.loadedItems.constEnd(); ++it) {
        for (int r = -1; r < roots.size() && !anyLibraryExposed; ++r)
            anyLibraryExposed = isExposed(looks.at(it.value()), ownerOf(looks, r));
    }
    for (int m = 0; m < count; ++m) {
        const qint64 owner = ownerOf(looks, manifestRoot[size_t(m)]);
        const int item = items.manifestItem.at(m);
        const Look &file = item < 0 ? manifests.at(m).file : looks.at(item);
        if (isExposed(file, owner))
            findings.byManifest[m].append(judged(file, owner, QStringLiteral("the manifest"),
                                                 QStringLiteral("%1 can change what it loads")));
    }
    // Which manifests load an exposed library is asked only when one is.
    if (anyLibraryExposed)
        warnAboutLibraries(manifests, manifestRoot, named, items, looks,
                           findings.byManifest.data());
    return findings;
}
