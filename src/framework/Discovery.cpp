#include "Discovery.h"

#include "FolderListing.h"
#include "ParallelFor.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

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
    int error = 0; // an unlistable folder's, as the listing gave it
};

// The longest path and name the system takes; Qt's functions fail silently beyond them.
#ifdef Q_OS_WIN
constexpr int longestPath = 32767;
constexpr int longestName = 255;
#else
constexpr int longestPath = 4095;
constexpr int longestName = 255;
#endif

bool tooLong(const QString &name, const QString &path)
{
    return name.size() > longestName || QFile::encodeName(path).size() > longestPath;
}

// Whether the file name's suffix, after its last dot, is "manifest" in lower case.
bool manifestName(const QString &name)
{
    static const QString suffix = QStringLiteral("manifest");
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const int length = name.size() - dot - 1;
    bool ascii = true;
    for (int i = dot + 1; i < name.size() && ascii; ++i)
        ascii = name.at(i).unicode() < 0x80;
    // Lower-casing keeps the length of ASCII text; beyond it, only toLower itself can tell.
    if (ascii)
        return length == suffix.size()
            && QStringView(name).mid(dot + 1).compare(suffix, Qt::CaseInsensitive) == 0;
    return name.mid(dot + 1).toLower() == suffix;
}

// A directory reached without a link lies where its name says, so its canonical path follows from
// its parent's without asking the file system; only links (and junctions) need resolving.
QString canonicalOf(const FolderEntry &entry, const QString &path, const QString &parentCanonical)
{
    if (entry.link || parentCanonical.isEmpty())
        return QFileInfo(path).canonicalFilePath();
    if (parentCanonical.endsWith(QLatin1Char('/')))
        return parentCanonical + entry.name;
    return parentCanonical + QLatin1Char('/') + entry.name;
}

// One directory's listing as the walk takes it, and which folder it was.
struct DirectoryListing
{
    std::vector<ListedEntry> entries;
    FolderIdentity identity;
};

// With `skipped`, the listing also holds what Qt's listing passes over (see ListedEntry::skipped),
// which only a tool that explains a start needs. `nothing`, when given, tells whether the listing
// held no entry at all, which is also what a folder that could not be listed gives; a folder of
// other files is no such case.
DirectoryListing listDirectory(const QString &path, const QString &canonical, bool skipped,
                               bool *nothing = nullptr)
{
    const FolderListing folder
        = listFolder(path, skipped ? ListingFacts::WithUndecodable : ListingFacts::EntriesOnly);
    if (nothing)
        *nothing = folder.entries.empty();
    DirectoryListing listing;
    listing.identity = folder.identity;
    std::vector<ListedEntry> &listed = listing.entries;
    if (skipped && !folder.opened) {
        // Like an empty listing, no trusted answer while workers hold descriptors of their own.
        if (nothing)
            *nothing = true;
        listed.push_back({ path, QString(), false, true, SkipReason::Unlistable, folder.error });
        return listing;
    }
    // Names Qt cannot decode come first in the folder's listing.
    listed.reserve(folder.entries.size() + size_t(folder.undecodable.size()));
    for (const QString &name : folder.undecodable)
        listed.push_back({ name, QString(), false, true, SkipReason::NameNotRepresentable });
    for (const FolderEntry &entry : folder.entries) {
        // A directory may have the suffix too: it still counts for the length rule below.
        const bool manifestSuffix = manifestName(entry.name);
        if (!entry.directory && !manifestSuffix && !skipped)
            continue;
        QString entryPath = folder.pathOf(entry);
        // A path too long to look at is no directory to Qt, so it vanished from the walk; as a
        // manifest it stays in the list (and fails to read). UTF-8 takes at most three bytes per
        // unit: shorter texts cannot be too long.
        if (skipped
            && (entry.name.size() > longestName
                || path.size() + entry.name.size() >= longestPath / 3)
            && tooLong(entry.name, entryPath) && !manifestSuffix) {
            listed.push_back(
                { std::move(entryPath), QString(), false, true, SkipReason::PathTooLong });
            continue;
        }
        if (entry.directory) {
            QString entryCanonical = canonicalOf(entry, entryPath, canonical);
            listed.push_back({ std::move(entryPath), std::move(entryCanonical), true });
        } else if (manifestSuffix) {
            listed.push_back({ std::move(entryPath), QString(), false });
        }
    }
    return listing;
}

// Lists directories ahead of the walk on other threads. Listing is most of a walk's cost and one
// directory's listing does not depend on another's, while the walk itself must stay one depth-
// first pass. The walk announces each directory it will enter as soon as it knows it (when the
// parent's listing arrives) and takes the listing when it gets there; a listing that no thread has
// begun yet the walk makes itself, so the walk never waits for a queue. Announced last, listed
// first: the most recently announced directories are the ones the walk reaches next.
//
// The workers only make the walk faster; they must never change what it finds. Together they hold
// more descriptors and memory than the walk alone, so a listing can fail on them where it would
// not on one thread, and a failed listing looks like an empty folder. So a listing without any
// entry, or one that threw, is not trusted while workers run: a worker's goes back to the walk,
// and where the walk's own comes back so it ends the workers and lists again. From then on the
// walk lists alone, and its failures are the real ones. Empty folders are rare in an
// installation, so the workers seldom end early.
class DirectoryLister
{
public:
    using Ticket = size_t;

    DirectoryLister(bool skipped, const DiscoveryHooks *hooks)
        : skipped(skipped)
        , hooks(hooks && hooks->stopOthers ? hooks : nullptr)
    {
    }

    ~DirectoryLister() { stopWorkers(); }

    Ticket announce(const QString &path, const QString &canonical)
    {
        std::unique_lock<std::mutex> lock(mutex);
        jobs.push_back({ path, canonical, {}, Queued });
        queue.push_back(jobs.size() - 1);
        if (workers.isEmpty() && !stopping && queue.size() >= queueForWorkers
            && listedEntries >= entriesPerListingForWorkers * listings) {
            lock.unlock();
            startWorkers();
            return jobs.size() - 1;
        }
        lock.unlock();
        wake.notify_one();
        return jobs.size() - 1;
    }

    // Called by the walk with the size of each listing it gets, before it announces the
    // listing's directories.
    void noteListing(size_t entries)
    {
        ++listings;
        listedEntries += entries;
    }

    DirectoryListing take(Ticket ticket)
    {
        std::unique_lock<std::mutex> lock(mutex);
        Job &job = jobs[ticket];
        if (job.state == Queued || job.state == Failed) {
            job.state = Listing; // its place in the queue is skipped
            const QString path = job.path;
            const QString canonical = job.canonical;
            lock.unlock();
            return listOnWalk(path, canonical);
        }
        listed.wait(lock, [&job] { return job.state == Listed || job.state == Failed; });
        if (job.state == Failed) {
            job.state = Listing;
            const QString path = job.path;
            const QString canonical = job.canonical;
            lock.unlock();
            return listOnWalk(path, canonical);
        }
        return std::move(job.listing);
    }

private:
    enum State { Queued, Listing, Listed, Failed };
    struct Job
    {
        QString path;
        QString canonical;
        DirectoryListing listing;
        State state;
    };

    // Small trees, and trees of small folders, are listed by the walk alone: handing a listing
    // of a few entries to a worker and back costs more than making it (a tree of 1,200 folders of
    // some ten entries each is walked in about half the time without workers, one of 1,200
    // folders of some eighty entries in two thirds of the time with them).
    static constexpr size_t queueForWorkers = 16;
    static constexpr size_t entriesPerListingForWorkers = 32;
    // Listing a folder costs little next to the walk's own work once the system lists it, so a
    // few workers keep ahead of it; more only contend for the same locks of the file system.
    static constexpr int maximumWorkers = 4;

    void startWorkers()
    {
        // The walk itself is the one thread beside the workers; the queue holds at least
        // queueForWorkers directories here, more than any policy's maximum.
        const int count = Threads::helperThreads({ 1, maximumWorkers + 1 }, int(queue.size()));
        // Without workers the walk lists every directory itself.
        workers.start(count, [this]() noexcept { work(); });
    }

    // Called on the walk's thread only, which alone starts workers.
    void stopWorkers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        workers.join();
    }

public:
    // A listing made by the walk: final once no worker runs, and no thread the hooks know of.
    DirectoryListing listOnWalk(const QString &path, const QString &canonical)
    {
        if (workers.isEmpty() && !hooks)
            return listDirectory(path, canonical, skipped);
        try {
            bool nothing = false;
            DirectoryListing listing = listDirectory(path, canonical, skipped, &nothing);
            if (!nothing)
                return listing;
        } catch (...) {
        }
        stopWorkers();
        if (hooks) {
            hooks->stopOthers();
            hooks = nullptr;
        }
        return listDirectory(path, canonical, skipped);
    }

private:
    // The workers' loop; nothing may leave it, so a listing that throws fails.
    void work() noexcept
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
            DirectoryListing listing;
            bool failed = true;
            try {
                listing = listDirectory(path, canonical, skipped, &failed);
            } catch (...) {
                failed = true;
            }
            lock.lock();
            job.listing = std::move(listing);
            job.state = failed ? Failed : Listed;
            listed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable listed;
    std::deque<Job> jobs; // stable references while it grows
    std::vector<Ticket> queue;
    Threads::HelperThreads workers;
    // What the walk has listed so far: the number of listings and of their entries.
    size_t listings = 0;
    size_t listedEntries = 0;
    bool stopping = false;
    const bool skipped;
    // Until their threads have been stopped: from then on the walk's listings are final.
    const DiscoveryHooks *hooks;
};

// One directory being walked: its listing, the next entry to visit, its canonical path (which
// marks it as on the current walk until its listing is done) and, for each of its directories
// that the walk will enter, the ticket of its listing.
void walkFolder(const QString &directory, bool skipped, const DiscoveryHooks *hooks,
                Discovery &found);

struct WalkFrame
{
    std::vector<ListedEntry> entries;
    size_t next = 0;
    QString canonical;
    FolderIdentity identity;
    std::vector<DirectoryLister::Ticket> tickets;
};

} // namespace

Discovery StartStage::discover(const QStringList &folders, DiscoveryFacts facts,
                               const DiscoveryHooks *hooks)
{
    Discovery found;
    for (const QString &folder : folders)
        walkFolder(folder, facts == DiscoveryFacts::WithSkipped, hooks, found);
    return found;
}

namespace {

void walkFolder(const QString &directory, bool skipped, const DiscoveryHooks *hooks,
                Discovery &found)
{
    const QDir root(directory);
    if (!root.exists())
        return;

    // Depth first with an explicit stack, so that a deep tree cannot exhaust the call stack. A
    // directory already on the current walk (reached again through a link) is not entered, which
    // keeps a link loop from making the walk endless. What is on the walk when a frame's entries
    // are visited is exactly what was on it when the frame was pushed, so the directories to enter
    // are known, and announced to the lister, as soon as the frame's listing arrives.
    //
    // A directory is known to be on the walk by two marks: its canonical path, which resolves the
    // links that the system shows as links, and its identity (device and inode, volume and file
    // index), which no kind of link, junction or mount hides: under Wine a Unix link to a folder
    // is a plain folder, and a bind mount is one everywhere. The identity is known only once the
    // directory is listed, so a listing that turns out to be of a directory on the walk is
    // dropped unvisited.
    DirectoryLister lister(skipped, hooks);
    QSet<QString> onWalk;
    QSet<FolderIdentity> identitiesOnWalk;
    std::vector<WalkFrame> stack;
    const auto push = [&](DirectoryListing listing, QString canonical) {
        onWalk.insert(canonical);
        if (listing.identity.known)
            identitiesOnWalk.insert(listing.identity);
        std::vector<ListedEntry> &entries = listing.entries;
        lister.noteListing(entries.size());
        WalkFrame frame { std::move(entries), 0, std::move(canonical), listing.identity, {} };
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
    push(lister.listOnWalk(directory, rootCanonical), rootCanonical);

    while (!stack.empty()) {
        WalkFrame &frame = stack.back();
        if (frame.next == frame.entries.size()) {
            onWalk.remove(frame.canonical);
            if (frame.identity.known)
                identitiesOnWalk.remove(frame.identity);
            stack.pop_back();
            continue;
        }
        ListedEntry &entry = frame.entries[frame.next++];
        if (entry.skipped) {
            found.skipped.append({ std::move(entry.path), entry.reason, entry.error });
            continue;
        }
        if (!entry.directory) {
            found.manifestPaths.append(entry.path);
            if (hooks && hooks->manifestFound)
                hooks->manifestFound(entry.path);
            continue;
        }
        if (entry.canonical.isEmpty() || onWalk.contains(entry.canonical))
            continue;
        const DirectoryLister::Ticket ticket = frame.tickets.back();
        frame.tickets.pop_back();
        QString canonical = std::move(entry.canonical);
        DirectoryListing listing = lister.take(ticket);
        if (listing.identity.known && identitiesOnWalk.contains(listing.identity))
            continue;
        // Pushing may move the frames: nothing from `frame` is used after this.
        push(std::move(listing), std::move(canonical));
    }
}

} // namespace
