#include "InstallationSafety.h"

#include "FileSafety.h"
#include "LibraryLocator.h"
#include "ParallelFor.h"

#include <QDir>
#include <QHash>

#include <atomic>

namespace {

using FileSafety::Look;

// Looking costs one system call a file; a hundred thousand manifests are looked at on a few
// threads, as they were read.
constexpr int looksPerThread = 4096;
constexpr int maximumLookingThreads = 8;
constexpr int looksPerClaim = 256;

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
    if (!Containers::parallelFor(
            Containers::helperThreads({ looksPerThread, maximumLookingThreads }, count), work))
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

InstallationSafety::Findings InstallationSafety::check(const QVector<Manifest> &manifests) const
{
    // Everything to look at, each distinct path once: the roots, the manifests, the folders on the
    // way down to them, the libraries.
    QVector<QString> paths;
    paths.reserve(roots.size() + manifests.size());
    for (const QString &root : roots)
        paths.append(root);
    // What the reader said of a manifest it read is not asked again.
    QVector<int> manifestItem(manifests.size(), -1);
    for (int m = 0; m < manifests.size(); ++m) {
        if (!manifests.at(m).file.known) {
            manifestItem[m] = paths.size();
            paths.append(manifests.at(m).path);
        }
    }

    struct Folder
    {
        int item;
        int root;
    };
    QVector<Folder> folders; // in the order first reached
    QHash<QString, int> folderItems;
    QHash<QString, int> libraryItems; // by the path as the entry names it
    QHash<QString, int> loadedItems; // by the file the loader is given
    QVector<int> manifestRoot(manifests.size(), -1);
    QVector<int> libraryStart(manifests.size() + 1, 0);
    QVector<int> libraryList;

    // Neighbouring manifests mostly share a folder: its entries are resolved once.
    QString lastFolder;
    QHash<QString, int> lastFolderEntries;
    for (int m = 0; m < manifests.size(); ++m) {
        const QString &path = manifests.at(m).path;
        for (int r = 0; r < roots.size(); ++r) {
            const QString &root = roots.at(r);
            if (path.size() > root.size() && path.startsWith(root)
                && (path.at(root.size()) == QLatin1Char('/') || root.endsWith(QLatin1Char('/')))
                && (manifestRoot[m] < 0 || roots.at(manifestRoot[m]).size() < root.size()))
                manifestRoot[m] = r;
        }
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QStringView folderView = QStringView(path).left(qMax(slash, 0));
        if (folderView != QStringView(lastFolder)) {
            lastFolder = folderView.toString();
            lastFolderEntries.clear();
            // Up from the manifest's folder to its root, until a folder already on the list.
            const QString &root = manifestRoot[m] >= 0 ? roots.at(manifestRoot[m]) : lastFolder;
            QString folder = lastFolder;
            while (!folder.isEmpty() && !folderItems.contains(folder)) {
                folderItems.insert(folder, paths.size());
                folders.append({ int(paths.size()), manifestRoot[m] });
                paths.append(folder);
                if (folder.size() <= root.size())
                    break;
                folder.truncate(qMax(folder.lastIndexOf(QLatin1Char('/')), 0));
            }
        }
        const Manifest &manifest = manifests.at(m);
        for (int l = 0; l < manifest.loaded; ++l) {
            const QString &entry = manifest.libraries.at(l);
            auto known = lastFolderEntries.constFind(entry);
            if (known == lastFolderEntries.constEnd()) {
                // Many folders name one file through different relative texts; which file the
                // loader is given (its 64-bit build, where one is installed) follows from the path.
                const QString named = QDir::cleanPath(lastFolder + QLatin1Char('/') + entry);
                auto item = libraryItems.constFind(named);
                if (item == libraryItems.constEnd()) {
                    const QString file
                        = QDir::cleanPath(LibraryLocator::libraryPathIn(lastFolder, entry));
                    auto loaded = loadedItems.constFind(file);
                    if (loaded == loadedItems.constEnd()) {
                        loaded = loadedItems.insert(file, paths.size());
                        paths.append(file);
                    }
                    item = libraryItems.insert(named, loaded.value());
                }
                known = lastFolderEntries.insert(entry, item.value());
            }
            libraryList.append(known.value());
        }
        libraryStart[m + 1] = libraryList.size();
    }

    QVector<Look> looks;
    lookAll(paths, looks);

    const auto ownerOf = [&](int root) { return root >= 0 ? looks.at(root).owner : qint64(-1); };
    Findings findings;
    for (const Folder &folder : qAsConst(folders)) {
        const QString warning = judged(looks.at(folder.item), ownerOf(folder.root),
                                       QStringLiteral("folder ") + paths.at(folder.item),
                                       QStringLiteral("%1 can put bundles there or change them"));
        if (!warning.isEmpty())
            findings.folderWarnings.append(warning);
    }
    findings.byManifest.resize(manifests.size());
    for (int m = 0; m < manifests.size(); ++m) {
        const qint64 owner = ownerOf(manifestRoot[m]);
        QStringList &warnings = findings.byManifest[m];
        const Look &file
            = manifestItem.at(m) < 0 ? manifests.at(m).file : looks.at(manifestItem.at(m));
        if (isExposed(file, owner))
            warnings.append(judged(file, owner, QStringLiteral("the manifest"),
                                   QStringLiteral("%1 can change what it loads")));
        for (int l = libraryStart.at(m); l < libraryStart.at(m + 1); ++l) {
            const int item = libraryList.at(l);
            if (isExposed(looks.at(item), owner))
                warnings.append(judged(looks.at(item), owner,
                                       QStringLiteral("library ") + paths.at(item),
                                       QStringLiteral("%1 can change the code it runs")));
        }
    }
    return findings;
}
