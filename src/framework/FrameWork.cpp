#include "FrameWork.h"

#include "BundleManager.h"
#include "NativeListing.h"
#include "ServiceRegistration.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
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

namespace {

// What the walk needs of one entry of a listing: manifests and directories only, other files are
// of no interest.
struct ListedEntry
{
    QString path; // absolute
    QString canonical; // directories only; empty when it cannot be resolved
    bool directory = false;
    // Not a manifest or a directory to walk but something discovery could not look at, for the
    // caller's list of skipped entries.
    bool skipped = false;
    SkipReason reason = SkipReason::Unlistable;
};

// The longest path and name the system takes; Qt's functions fail silently beyond them.
#ifdef Q_OS_WIN
constexpr int longestPath = 32767;
constexpr int longestName = 255;
#else
constexpr int longestPath = 4095;
constexpr int longestName = 255;
#endif

bool tooLong(const QFileInfo &entry)
{
    return entry.fileName().size() > longestName
        || QFile::encodeName(entry.absoluteFilePath()).size() > longestPath;
}

QFileInfoList listEntries(const QDir &dir)
{
    return dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot,
                             QDir::NoSort);
}

// A directory reached without a link lies where its name says, so its canonical path follows from
// its parent's without asking the file system; only links (and junctions) need resolving.
QString canonicalOf(const QFileInfo &entry, const QString &parentCanonical)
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

// With `skipped`, the listing also holds what Qt passed over (see ListedEntry::skipped); that
// costs a second listing of the folder, which only a tool that explains a start needs.
std::vector<ListedEntry> listDirectory(const QString &path, const QString &canonical, bool skipped)
{
    static const QString suffix = QStringLiteral("manifest");
    const QFileInfoList entries = listEntries(QDir(path));
    std::vector<ListedEntry> listed;
    // Qt says nothing of a folder it cannot open, nor of names it cannot decode: the system's
    // own listing tells. Their entries come first in the folder's listing.
    const NativeListing native = skipped ? nativeListing(path) : NativeListing();
    if (!native.listable) {
        listed.push_back({ path, QString(), false, true, SkipReason::Unlistable });
        return listed;
    }
    listed.reserve(size_t(entries.size() + native.undecodable.size()));
    for (const QString &name : native.undecodable)
        listed.push_back({ name, QString(), false, true, SkipReason::NameNotRepresentable });
    for (const QFileInfo &entry : entries) {
        // A path too long to look at is no directory to Qt, so it vanished from the walk; as a
        // manifest it stays in the list (and fails to read). UTF-8 takes at most three bytes per
        // unit: shorter texts cannot be too long.
        if (skipped
            && (entry.fileName().size() > longestName
                || path.size() + entry.fileName().size() >= longestPath / 3)
            && tooLong(entry) && entry.suffix().toLower() != suffix) {
            listed.push_back(
                { entry.absoluteFilePath(), QString(), false, true, SkipReason::PathTooLong });
            continue;
        }
        if (entry.isDir())
            listed.push_back({ entry.absoluteFilePath(), canonicalOf(entry, canonical), true });
        else if (entry.suffix().toLower() == suffix)
            listed.push_back({ entry.absoluteFilePath(), QString(), false });
    }
    return listed;
}

// Lists directories ahead of the walk on other threads. Listing is most of a walk's cost and one
// directory's listing does not depend on another's, while the walk itself must stay one depth-
// first pass. The walk announces each directory it will enter as soon as it knows it (when the
// parent's listing arrives) and takes the listing when it gets there; a listing that no thread has
// begun yet the walk makes itself, so the walk never waits for a queue. Announced last, listed
// first: the most recently announced directories are the ones the walk reaches next.
class DirectoryLister
{
public:
    using Ticket = size_t;

    explicit DirectoryLister(bool skipped)
        : skipped(skipped)
    {
    }

    ~DirectoryLister()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread &worker : workers)
            worker.join();
    }

    Ticket announce(const QString &path, const QString &canonical)
    {
        std::unique_lock<std::mutex> lock(mutex);
        jobs.push_back({ path, canonical, {}, Queued });
        queue.push_back(jobs.size() - 1);
        if (workers.empty() && queue.size() >= queueForWorkers) {
            lock.unlock();
            startWorkers();
            return jobs.size() - 1;
        }
        lock.unlock();
        wake.notify_one();
        return jobs.size() - 1;
    }

    std::vector<ListedEntry> take(Ticket ticket)
    {
        std::unique_lock<std::mutex> lock(mutex);
        Job &job = jobs[ticket];
        if (job.state == Queued) {
            job.state = Listing; // its place in the queue is skipped
            const QString path = job.path;
            const QString canonical = job.canonical;
            lock.unlock();
            return listDirectory(path, canonical, skipped);
        }
        listed.wait(lock, [&job] { return job.state == Listed; });
        return std::move(job.entries);
    }

private:
    enum State { Queued, Listing, Listed };
    struct Job
    {
        QString path;
        QString canonical;
        std::vector<ListedEntry> entries;
        State state;
    };

    // Small trees are listed by the walk alone: threads would cost more than they save.
    static constexpr size_t queueForWorkers = 16;
    static constexpr int maximumWorkers = 8;

    void startWorkers()
    {
        const int count = std::min(QThread::idealThreadCount() - 1, maximumWorkers);
        for (int i = 0; i < count; ++i) {
            // Without workers the walk lists every directory itself.
            try {
                workers.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                break;
            }
        }
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            const Ticket ticket = queue.back();
            queue.pop_back();
            Job &job = jobs[ticket];
            if (job.state != Queued)
                continue;
            job.state = Listing;
            const QString path = job.path;
            const QString canonical = job.canonical;
            lock.unlock();
            std::vector<ListedEntry> entries = listDirectory(path, canonical, skipped);
            lock.lock();
            job.entries = std::move(entries);
            job.state = Listed;
            listed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable listed;
    std::deque<Job> jobs; // stable references while it grows
    std::vector<Ticket> queue;
    std::vector<std::thread> workers;
    bool stopping = false;
    const bool skipped;
};

// One directory being walked: its listing, the next entry to visit, its canonical path (which
// marks it as on the current walk until its listing is done) and, for each of its directories
// that the walk will enter, the ticket of its listing.
void walkFolder(const QString &directory, bool skipped, Discovery &found);

struct WalkFrame
{
    std::vector<ListedEntry> entries;
    size_t next = 0;
    QString canonical;
    std::vector<DirectoryLister::Ticket> tickets;
};

} // namespace

void FrameWork::searchDir(const QString &directory)
{
    Discovery found;
    walkFolder(directory, false, found);
    manifestPaths.append(found.manifestPaths);
}

Discovery StartStage::discover(const QStringList &folders, DiscoveryFacts facts)
{
    Discovery found;
    for (const QString &folder : folders)
        walkFolder(folder, facts == DiscoveryFacts::WithSkipped, found);
    return found;
}

namespace {

void walkFolder(const QString &directory, bool skipped, Discovery &found)
{
    const QDir root(directory);
    if (!root.exists())
        return;

    // Depth first with an explicit stack, so that a deep tree cannot exhaust the call stack. A
    // directory already on the current walk (reached again through a link) is not entered, which
    // keeps a link loop from making the walk endless. What is on the walk when a frame's entries
    // are visited is exactly what was on it when the frame was pushed, so the directories to enter
    // are known, and announced to the lister, as soon as the frame's listing arrives.
    DirectoryLister lister(skipped);
    QSet<QString> onWalk;
    std::vector<WalkFrame> stack;
    const auto push = [&](std::vector<ListedEntry> entries, QString canonical) {
        onWalk.insert(canonical);
        WalkFrame frame { std::move(entries), 0, std::move(canonical), {} };
        for (const ListedEntry &entry : frame.entries) {
            if (entry.directory && !entry.canonical.isEmpty() && !onWalk.contains(entry.canonical))
                frame.tickets.push_back(lister.announce(entry.path, entry.canonical));
        }
        // Announced in walk order and taken from the back: reversed so that the first directory
        // the walk enters is listed first.
        std::reverse(frame.tickets.begin(), frame.tickets.end());
        stack.push_back(std::move(frame));
    };
    const QString rootCanonical = root.canonicalPath();
    push(listDirectory(directory, rootCanonical, skipped), rootCanonical);

    while (!stack.empty()) {
        WalkFrame &frame = stack.back();
        if (frame.next == frame.entries.size()) {
            onWalk.remove(frame.canonical);
            stack.pop_back();
            continue;
        }
        ListedEntry &entry = frame.entries[frame.next++];
        if (entry.skipped) {
            found.skipped.append({ std::move(entry.path), entry.reason });
            continue;
        }
        if (!entry.directory) {
            found.manifestPaths.append(entry.path);
            continue;
        }
        if (entry.canonical.isEmpty() || onWalk.contains(entry.canonical))
            continue;
        const DirectoryLister::Ticket ticket = frame.tickets.back();
        frame.tickets.pop_back();
        QString canonical = std::move(entry.canonical);
        // Pushing may move the frames: nothing from `frame` is used after this.
        push(lister.take(ticket), std::move(canonical));
    }
}

} // namespace
