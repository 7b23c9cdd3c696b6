#include "FrameWork.h"

#include "BundleManager.h"
#include "ServiceRegistration.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <vector>

FrameWork::FrameWork()
    : sharedMap(new SharedObjectMap)
    , registry(new ServiceRegistration)
    , manager(new BundleManager(registry, sharedMap))
{
}

FrameWork::~FrameWork()
{
    if (sharedMap) {
        for (ISharedObject *object : qAsConst(*sharedMap))
            delete object;
        sharedMap->clear();
        delete sharedMap;
        sharedMap = nullptr;
    }
    // The manager goes before the registry it points to. It deletes its bundles; their libraries
    // stay loaded and their activators alive.
    delete manager;
    manager = nullptr;
    delete registry;
    registry = nullptr;
}

void FrameWork::addBundleFolders(const QStringList &directories)
{
    bundleFolders.append(directories);
}

void FrameWork::start()
{
    if (started)
        return;
    started = true;
    findManifests();
    const QList<IBundleActivator *> activators = hostActivators;
    manager->start(manifestPaths, recordPath, activators);
}

void FrameWork::addActivator(IBundleActivator *activator)
{
    hostActivators.append(activator);
}

void FrameWork::setRecordPath(const QString &path)
{
    recordPath = path;
}

QStringList FrameWork::getBundleFolders() const
{
    return bundleFolders;
}

QStringList FrameWork::getManifestPaths() const
{
    return manifestPaths;
}

QList<IBundleActivator *> FrameWork::getHostActivators() const
{
    return hostActivators;
}

QString FrameWork::getRecordPath() const
{
    return recordPath;
}

SharedObjectMap *FrameWork::getSharedMap() const
{
    return sharedMap;
}

ServiceRegistration *FrameWork::getRegistry() const
{
    return registry;
}

BundleManager *FrameWork::getManager() const
{
    return manager;
}

// ---------------------------------------------------------------------------------------------
// Manifest discovery

void FrameWork::findManifests()
{
    for (const QString &folder : qAsConst(bundleFolders))
        searchDir(folder);
}

// One directory being walked: its listing, the next entry to visit, and its canonical path, which
// marks it as on the current walk until its listing is done.
struct WalkFrame
{
    QFileInfoList entries;
    int next = 0;
    QString canonical;
};

static QFileInfoList listEntries(const QDir &dir)
{
    return dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot,
                             QDir::NoSort);
}

// A directory reached without a link lies where its name says, so its canonical path follows from
// its parent's without asking the file system; only links (and junctions) need resolving.
static QString canonicalOf(const QFileInfo &entry, const QString &parentCanonical)
{
    bool link = entry.isSymLink();
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    link = link || entry.isJunction();
#endif
    if (link || parentCanonical.isEmpty())
        return entry.canonicalFilePath();
    if (parentCanonical.endsWith(QLatin1Char('/')))
        return parentCanonical + entry.fileName();
    return parentCanonical + QLatin1Char('/') + entry.fileName();
}

void FrameWork::searchDir(const QString &directory)
{
    const QDir root(directory);
    if (!root.exists())
        return;

    // Depth first with an explicit stack, so that a deep tree cannot exhaust the call stack. A
    // directory already on the current walk (reached again through a link) is not entered, which
    // keeps a link loop from making the walk endless.
    QSet<QString> onWalk;
    std::vector<WalkFrame> stack;
    stack.push_back(WalkFrame { listEntries(root), 0, root.canonicalPath() });
    onWalk.insert(stack.back().canonical);

    const QString suffix = QStringLiteral("manifest");
    while (!stack.empty()) {
        WalkFrame &frame = stack.back();
        if (frame.next == frame.entries.size()) {
            onWalk.remove(frame.canonical);
            stack.pop_back();
            continue;
        }
        const QFileInfo &entry = frame.entries.at(frame.next++);
        if (entry.isDir()) {
            QString canonical = canonicalOf(entry, frame.canonical);
            if (canonical.isEmpty() || onWalk.contains(canonical))
                continue;
            onWalk.insert(canonical);
            // Pushing may move the frames: nothing from `frame` is used after this.
            WalkFrame child { listEntries(QDir(entry.absoluteFilePath())), 0,
                              std::move(canonical) };
            stack.push_back(std::move(child));
        } else if (entry.suffix().toLower() == suffix) {
            manifestPaths.append(entry.absoluteFilePath());
        }
    }
}
