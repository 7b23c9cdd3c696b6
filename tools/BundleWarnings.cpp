#include "BundleWarnings.h"

#include "Bundle.h"
#include "InstallationSafety.h"
#include "ManifestWarnings.h"
#include "ParallelFor.h"
#include "StartFacts.h"
#include "StartRun.h"
#include "VersionPattern.h"

#include <QHash>

#include <atomic>

namespace {

// A large installation repeats the same few texts (one library named from many folders, one
// unread key in every manifest): each text is made once and shared by the lists that hold it.
class TextCache
{
public:
    template<typename Make> const QString &get(const QString &key, const Make &make)
    {
        auto known = texts.constFind(key);
        if (known == texts.constEnd())
            known = texts.insert(key, make());
        return known.value();
    }

private:
    QHash<QString, QString> texts;
};

// Whether the pattern reads as what it means: "~.~.~.~" or "N.~.~.~" with N a number written
// without a leading zero. Most patterns are, so this is asked before any text is made.
bool meansWhatItShows(const QString &pattern)
{
    if (pattern == QLatin1String(anyVersionPattern))
        return true;
    const int size = pattern.size();
    int digits = 0;
    while (digits < size && pattern.at(digits) >= QLatin1Char('0')
           && pattern.at(digits) <= QLatin1Char('9'))
        ++digits;
    if (digits == 0 || (digits > 1 && pattern.at(0) == QLatin1Char('0')) || digits > 9)
        return false;
    return QStringView(pattern).mid(digits) == QLatin1String(".~.~.~");
}

// How many of its "LoadDLL" entries a start loads for the bundle: the first for an "initialize"
// bundle, all for an "onlyLoad" one.
int loadedCount(const Bundle *bundle, int entries)
{
    return bundle->getType() == Initialize ? qMin(entries, 1) : entries;
}

QString label(const Bundle *bundle)
{
    return bundle->getName() + QLatin1Char(' ') + bundle->getVersion();
}

// Two chosen versions of one name whose major numbers are equal never replace each other: both
// start. Selection records which bundles share their name with another; of those, the ones that
// start are grouped by name and major.
void warnAboutTwins(const StartRun &run, const std::vector<Bundle *> &byPosition,
                    QVector<QStringList> &warnings)
{
    const StartFacts &facts = run.facts;
    if (run.requiredCycle)
        return;
    QVector<const Bundle *> suspects;
    for (int p = 0; p < facts.size(); ++p) {
        const BundleFacts &fact = facts.at(p);
        if ((fact.flags & NameShared) && (fact.flags & Chosen)
            && fact.ordering == OrderingFact::None && byPosition[size_t(p)])
            suspects.append(byPosition[size_t(p)]);
    }
    QHash<QString, QVector<const Bundle *>> groups;
    for (const Bundle *bundle : qAsConst(suspects))
        groups[bundle->nameRef() + QLatin1Char('\n')
               + QString::number(majorNumber(bundle->versionRef()))]
            .append(bundle);
    for (const QVector<const Bundle *> &group : qAsConst(groups)) {
        if (group.size() < 2)
            continue;
        for (const Bundle *bundle : group) {
            QStringList others;
            for (const Bundle *other : group) {
                if (other != bundle && others.size() < 3)
                    others << QStringLiteral("%1 (%2)").arg(label(other), other->getManifestPath());
            }
            if (group.size() - 1 > others.size())
                others << QStringLiteral("%1 more").arg(group.size() - 1 - others.size());
            warnings[bundle->getPosition()].append(
                QStringLiteral("%1 starts too, with the same name and major number: both run side "
                               "by side, and a service name goes to whichever registers it first")
                    .arg(others.join(QStringLiteral(", "))));
        }
    }
}

// The warnings about what one valid manifest says, from the bundle read from it; the texts a
// thread has made once it hands out again.
class ManifestReading
{
public:
    void warn(const Bundle *bundle, const ManifestNotes *notes,
              InstallationSafety::Manifest &manifest, QStringList &warnings)
    {
        if (notes) {
            for (const UnknownKey &key : notes->unknownKeys) {
                const auto make = [&key]() { return ManifestWarnings::unknownKey(key); };
                const QString &text = key.dependency < 0
                    ? keyTexts.get(key.key, make)
                    : dependencyKeyTexts.get(
                        QString::number(key.dependency) + QLatin1Char('\n') + key.key, make);
                if (!text.isEmpty())
                    warnings.append(text);
            }
        }
        const QVector<DependencySpec> &dependencies = bundle->dependenciesRef();
        for (int d = 0; d < dependencies.size(); ++d) {
            const QString &pattern = dependencies.at(d).version;
            if (meansWhatItShows(pattern))
                continue;
            const QString &text = patternTexts.get(
                QString::number(d) + QLatin1Char('\n') + pattern,
                [d, &pattern]() { return ManifestWarnings::pattern(d, pattern); });
            if (!text.isEmpty())
                warnings.append(text);
        }
        manifest.libraries = bundle->getLibraries();
        manifest.loaded = loadedCount(bundle, manifest.libraries.size());
        for (int l = 0; l < manifest.loaded; ++l) {
            const QString &entry = manifest.libraries.at(l);
            const QString &text = libraryTexts.get(
                entry, [&entry]() { return ManifestWarnings::libraryEntry(entry); });
            if (!text.isEmpty())
                warnings.append(text);
        }
    }

private:
    // Keys of the manifest's own object by their text; a dependency's by its place and text.
    TextCache keyTexts;
    TextCache dependencyKeyTexts;
    TextCache patternTexts;
    TextCache libraryTexts;
};

// A hundred thousand manifests are gone through on a few threads, as they were read.
constexpr int manifestsPerThread = 8192;
constexpr int maximumThreads = 8;
constexpr int manifestsPerClaim = 512;

} // namespace

BundleWarnings::Findings BundleWarnings::collect(const StartRun &run, const QStringList &paths,
                                                 const std::vector<Bundle *> &byPosition,
                                                 const QStringList &folders)
{
    const int count = paths.size();
    Findings findings;
    findings.byPosition.resize(count);
    QVector<InstallationSafety::Manifest> manifests(count);
    const QVector<ManifestNotes> &notes = run.manifestNotes;
    QStringList *const warnings = findings.byPosition.data();
    InstallationSafety::Manifest *const manifest = manifests.data();
    // A manifest a thread could not finish (no memory for it) is done again on this thread.
    std::vector<char> done(size_t(count), 0);
    const auto one = [&](ManifestReading &reading, int i) {
        manifest[i].path = paths.at(i);
        if (i < notes.size())
            manifest[i].file = notes.at(i).file;
        const Bundle *bundle = byPosition[size_t(i)];
        // What an invalid manifest holds, kvx check says in its reasons and warnings.
        if (bundle && bundle->getState() != Invalid) {
            warnings[i].clear();
            reading.warn(bundle, i < notes.size() ? &notes.at(i) : nullptr, manifest[i],
                         warnings[i]);
        }
        done[size_t(i)] = 1;
    };
    std::atomic<int> next { 0 };
    const auto work = [&]() noexcept {
        try {
            ManifestReading reading;
            for (;;) {
                const int first = next.fetch_add(manifestsPerClaim, std::memory_order_relaxed);
                if (first >= count)
                    return;
                for (int i = first; i < qMin(count, first + manifestsPerClaim); ++i)
                    one(reading, i);
            }
        } catch (...) {
        }
    };
    Threads::parallelFor(Threads::helperThreads({ manifestsPerThread, maximumThreads }, count),
                         work);
    ManifestReading reading;
    for (int i = 0; i < count; ++i) {
        if (!done[size_t(i)])
            one(reading, i);
    }
    warnAboutTwins(run, byPosition, findings.byPosition);

    const InstallationSafety::Findings safety = InstallationSafety(folders).check(manifests);
    findings.installation = safety.folderWarnings;
    for (int i = 0; i < count; ++i)
        findings.byPosition[i] += safety.byManifest.at(i);
    return findings;
}
