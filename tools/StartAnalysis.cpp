#include "StartAnalysis.h"

#include "BundleManager.h"
#include "BundleWarnings.h"
#include "CaseFolding.h"
#include "Discovery.h"
#include "FoldedName.h"
#include "LibraryLoadCache.h"
#include "ManifestChecker.h"
#include "ManifestCipher.h"
#include "ManifestFormat.h"
#include "ServiceOwners.h"
#include "ServiceRegistration.h"
#include "StartFacts.h"
#include "StartProcess.h"
#include "VersionPattern.h"
#include "VersionSelector.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#define kvxDup _dup
#define kvxDup2 _dup2
#define kvxClose _close
#define kvxFileno _fileno
#else
#include <unistd.h>
#define kvxDup dup
#define kvxDup2 dup2
#define kvxClose close
#define kvxFileno fileno
#endif

namespace {

QString label(const Bundle *bundle)
{
    return bundle->getName() + QLatin1Char(' ') + bundle->getVersion();
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString callName(ForeignCall call)
{
    switch (call) {
    case ForeignCall::Load:
        return QStringLiteral("load");
    case ForeignCall::GetBundle:
        return QStringLiteral("getbundle");
    case ForeignCall::Initialize:
        return QStringLiteral("initialize");
    case ForeignCall::Start:
        return QStringLiteral("start");
    }
    return QString();
}

// The call of a bundle's that was running when a start's process ended, in words.
QString runningCall(const StartEnd &end, const Bundle *bundle)
{
    if (end.call == QLatin1String("load"))
        return QStringLiteral("the load of its library %1")
            .arg(quoted(bundle ? bundle->getLibraries().value(end.library) : QString()));
    if (end.call == QLatin1String("getbundle"))
        return QStringLiteral("its \"getbundle\"");
    return QStringLiteral("its activator's %1").arg(end.call);
}

// The framework's host role: the registry and the shared object map the bundles are given, and
// the manager that holds them. As in any host, they stay for the life of the process, since
// activators and services may point into them; freeing a hundred thousand bundles just before
// the process ends would also cost more than explaining them.
struct Host
{
    SharedObjectMap sharedMap;
    ServiceRegistration registry;
    BundleManager manager { &registry, &sharedMap };
    Host *earlier = nullptr;
};

Host *keptHost()
{
    // A chain from a plain pointer, which nothing frees at exit: every host stays reachable.
    static Host *latest = nullptr;
    Host *host = new Host;
    host->earlier = latest;
    latest = host;
    return host;
}

// What one run of the stages left: the manager that holds the bundles and the facts, and the
// bundle read from each manifest path.
struct Outcome
{
    QStringList paths;
    const BundleManager *manager = nullptr;
    std::vector<Bundle *> byPosition;
    // A real start run in its own process: how it ended, when that was early, and per position
    // whether the bundle had an activator.
    const StartEnd *end = nullptr;
    QVector<char> activators;

    void index()
    {
        byPosition.assign(size_t(paths.size()), nullptr);
        for (const QList<Bundle *> &list :
             { manager->getBundles(), manager->getInvalidBundles() }) {
            for (Bundle *bundle : list) {
                const int position = bundle->getPosition();
                if (position >= 0 && position < paths.size())
                    byPosition[size_t(position)] = bundle;
            }
        }
    }
};

// How a bundle came to be unresolved or stuck, as recorded: each bundle names the bundle it
// became so through, and the way ends at a bundle with a cause of its own. Lengths are worked out
// once per bundle, so long ways stay linear.
class Way
{
public:
    Way(const Outcome &outcome, bool (*starts)(const BundleFacts &),
        bool (*continues)(const BundleFacts &))
        : outcome(outcome)
        , facts(outcome.manager->facts())
        , starts(starts)
        , continues(continues)
        , depths(size_t(outcome.paths.size()), -1)
        , ends(size_t(outcome.paths.size()), -1)
    {
    }

    // The next bundle on the way, or null at its end.
    const Bundle *via(const Bundle *bundle) const
    {
        const BundleFacts &fact = facts.at(bundle->getPosition());
        return continues(fact) ? outcome.byPosition[size_t(fact.cause)] : nullptr;
    }

    // The bundle at the end of the way; worked out with the depths, once per bundle, so that
    // asking it of every bundle on a long way stays linear.
    const Bundle *end(const Bundle *bundle) const
    {
        depth(bundle);
        return outcome.byPosition[size_t(ends[size_t(bundle->getPosition())])];
    }

    // Steps from the bundle to the end of its way.
    int depth(const Bundle *bundle) const
    {
        std::vector<int> walked;
        const Bundle *step = bundle;
        while (step && depths[size_t(step->getPosition())] < 0) {
            walked.push_back(step->getPosition());
            const BundleFacts &fact = facts.at(step->getPosition());
            if (starts(fact) || !continues(fact)) {
                depths[size_t(walked.back())] = 0;
                ends[size_t(walked.back())] = walked.back();
                walked.pop_back();
                break;
            }
            step = outcome.byPosition[size_t(fact.cause)];
        }
        for (auto it = walked.rbegin(); it != walked.rend(); ++it) {
            const int next = facts.at(*it).cause;
            depths[size_t(*it)] = depths[size_t(next)] + 1;
            ends[size_t(*it)] = depths[size_t(*it)] == 0 ? *it : ends[size_t(next)];
        }
        return depths[size_t(bundle->getPosition())];
    }

    // "A -> B -> C" from the bundle to the end of its way, shortened in the middle when long.
    QString chain(const Bundle *from) const
    {
        QStringList steps;
        const Bundle *step = from;
        for (; step && steps.size() < 4; step = via(step))
            steps.append(label(step));
        if (step) {
            const int left = depth(step);
            if (left > 0)
                steps.append(QStringLiteral("... %1 more ...").arg(left));
            steps.append(label(end(step)));
        }
        return steps.join(QStringLiteral(" -> "));
    }

private:
    const Outcome &outcome;
    const StartFacts &facts;
    bool (*starts)(const BundleFacts &);
    bool (*continues)(const BundleFacts &);
    mutable std::vector<int> depths;
    mutable std::vector<int> ends; // the position at the end of each bundle's way, once known
};

// The names some texts need, lower-cased, each with what the texts list for it. Most names asked
// about are not among them, so a name is first tested by the hash of its folded key, the one the
// framework's tables use, made without building its lower-case text.
class NameTable
{
public:
    bool isEmpty() const { return lists.isEmpty(); }

    void want(const QString &name)
    {
        const Containers::FoldedName key(name);
        lists.insert(key.text(), QStringList());
        hashes.insert(key.hash());
    }

    // The list of the name, or null when no text needs it.
    QStringList *find(const QString &name)
    {
        const Containers::FoldedName key(name);
        if (!hashes.contains(key.hash()))
            return nullptr;
        const auto it = lists.find(key.text());
        return it == lists.end() ? nullptr : &it.value();
    }

    QStringList value(const QString &name) const
    {
        return lists.value(Containers::FoldedName(name).text());
    }

private:
    QHash<QString, QStringList> lists;
    QSet<quint64> hashes;
};

bool missesDependency(const BundleFacts &fact)
{
    return fact.resolution == ResolutionFact::MissingDependency;
}

bool throughUnresolved(const BundleFacts &fact)
{
    return fact.resolution == ResolutionFact::ThroughUnresolved;
}

bool requiresUnchosen(const BundleFacts &fact)
{
    return fact.ordering == OrderingFact::RequiresUnchosen;
}

bool requiresLeftOut(const BundleFacts &fact)
{
    return fact.ordering == OrderingFact::RequiresLeftOut;
}

// Turns the recorded facts of one start into words. What a text needs beyond the facts (the
// installed versions of a name, the record's versions of a name, the way round a cycle) is looked
// up only for the bundles whose text needs it.
class Explainer
{
public:
    explicit Explainer(const Outcome &outcome);

    QString explain(int row, bool *problem) const;
    // What kvx check warns about in an invalid manifest, once explain has looked at it.
    QStringList invalidWarnings(int row) const { return checkerWarnings.value(row); }
    // What keeps the bundle from starting at the end of its way (see RootCause), as the bundle
    // the way ends at (its position), rootInCycle for the Required cycle, or at or below
    // rootUnchosen for the bundle selection did not choose (rootUnchosen minus its position);
    // noRoot when the bundle has no such cause. Many bundles share one end.
    static constexpr int noRoot = -1;
    static constexpr int rootInCycle = -2;
    static constexpr int rootUnchosen = -3;
    int rootOf(int row) const;
    // For an end rootOf gave: a key that is the same for every end of one cause (the bundles
    // that miss one dependency), and the words that name it.
    QString rootCause(int root, QString *text) const;
    QString getFirstCycle() const { return firstCycle; }

private:
    QString invalidReason(int row) const;
    QString missingDependency(const Bundle *bundle) const;
    QString unresolvedReason(const Bundle *bundle) const;
    QString selectionReason(const Bundle *bundle) const;
    QString stuckReason(const Bundle *bundle) const;
    QString cycleThrough(const Bundle *bundle) const;
    QString shortestCycle(const Bundle *bundle) const;
    QString loadFailure(const Bundle *bundle) const;
    QString predictedFailure(const LoadPrediction &prediction, const Bundle *bundle) const;
    QString callFailure(const CallFailure &failure) const;
    QString endReason(const Bundle *bundle) const;

    void indexNames();
    void indexRecord();

    const Outcome &outcome;
    const StartFacts &facts;
    std::vector<char> selected;
    std::vector<char> ordered;
    bool cycle;
    Way unresolvedWay;
    Way stuckWay;

    // Only the names that some text needs.
    NameTable installedVersions;
    NameTable invalidManifests;
    NameTable recordedVersions;

    QHash<int, QString> cycleTexts; // by component
    QString firstCycle;
    QHash<int, QString> loadErrors; // by position, with the failed library
    QHash<int, int> predictions; // by position: the index in the facts' predictions
    QHash<int, int> thrown; // by position: the index of the bundle's first call that threw
    const StartEnd *end; // null unless a real start's process ended before the start did
    mutable QHash<int, QStringList> checkerWarnings; // by position, invalid manifests only
};

Explainer::Explainer(const Outcome &outcome)
    : outcome(outcome)
    , facts(outcome.manager->facts())
    , selected(size_t(outcome.paths.size()), 0)
    , ordered(size_t(outcome.paths.size()), 0)
    , cycle(outcome.manager->hasRequiredCycle())
    , unresolvedWay(outcome, missesDependency, throughUnresolved)
    , stuckWay(outcome, requiresUnchosen, requiresLeftOut)
    , end(outcome.end && outcome.end->early ? outcome.end : nullptr)
{
    for (int i = 0; i < facts.size(); ++i)
        selected[size_t(i)] = (facts.at(i).flags & Chosen) ? 1 : 0;
    for (const Bundle *bundle : outcome.manager->getStartList())
        ordered[size_t(bundle->getPosition())] = 1;
    indexNames();
    indexRecord();
    if (cycle) {
        for (const Bundle *bundle : outcome.manager->getResolvedBundles()) {
            const BundleFacts &fact = facts.at(bundle->getPosition());
            if (fact.ordering != OrderingFact::InCycle || cycleTexts.contains(fact.cause))
                continue;
            cycleTexts.insert(fact.cause, shortestCycle(bundle));
            if (firstCycle.isEmpty())
                firstCycle = cycleTexts.value(fact.cause);
        }
    }
    for (int i = 0; i < facts.predictions().size(); ++i)
        predictions.insert(facts.predictions().at(i).position, i);
    for (int i = 0; i < facts.callFailures().size(); ++i) {
        const qint32 position = facts.callFailures().at(i).site.position;
        if (position >= 0 && !thrown.contains(position))
            thrown.insert(position, i);
    }
    for (const LoadFailure &failure : facts.loadFailures()) {
        const Bundle *bundle = outcome.byPosition[size_t(failure.position)];
        if (bundle->getType() == OnlyLoad)
            loadErrors.insert(
                failure.position,
                QStringLiteral("library %1 failed to load: %2")
                    .arg(quoted(bundle->getLibraries().value(failure.library)), failure.error));
        else
            loadErrors.insert(failure.position, failure.error);
    }
}

QString Explainer::explain(int row, bool *problem) const
{
    const Bundle *bundle = outcome.byPosition[size_t(row)];
    *problem = true;
    if (!bundle || bundle->getState() == Invalid)
        return invalidReason(row);
    const auto threw = thrown.constFind(row);
    const CallFailure *failure
        = threw != thrown.constEnd() ? &facts.callFailures().at(threw.value()) : nullptr;
    if (end && ordered[size_t(row)]) {
        const QString ended = endReason(bundle);
        if (!ended.isEmpty())
            return ended;
    }
    switch (bundle->getState()) {
    case Unresolved:
        return unresolvedReason(bundle);
    case Active:
        *problem = false;
        return QString();
    case Initialized:
        if (failure)
            return callFailure(*failure) + QStringLiteral(": the bundle did not start");
        return QStringLiteral(
            "no activator: the library has no \"getbundle\" entry point, or it returned none");
    case LoadFailed:
        if (failure)
            return callFailure(*failure)
                + QStringLiteral(": the bundle did not come up, and its activator is never "
                                 "started");
        return loadFailure(bundle);
    case Resolved:
        break;
    default:
        return QStringLiteral("not started");
    }
    const BundleFacts &fact = facts.at(row);
    if (ordered[size_t(row)]) {
        const auto predicted = predictions.constFind(row);
        if (predicted != predictions.constEnd())
            return predictedFailure(facts.predictions().at(predicted.value()), bundle);
        *problem = false;
        return QString();
    }
    if (fact.ordering == OrderingFact::InCycle)
        return QStringLiteral("in a cycle of Required links: ") + cycleThrough(bundle);
    if (!selected[size_t(row)]) {
        *problem = false;
        return selectionReason(bundle);
    }
    if (cycle)
        return QStringLiteral("nothing starts: the Required links form a cycle (") + firstCycle
            + QLatin1Char(')');
    return stuckReason(bundle);
}

QString Explainer::invalidReason(int row) const
{
    // A file the start could not read is explained by the start's own account: read again, it
    // may read well (the descriptors that were short are free again).
    if (const FileAccess::ReadFailure *failure = facts.readFailureAt(row))
        return ManifestChecker::unreadReason(*failure);
    // The reader says only that a manifest is invalid; the checker says why, reading the file
    // again, which only invalid manifests cost.
    const ManifestChecker checker;
    const ManifestFindings findings = checker.check(outcome.paths.at(row));
    if (!findings.warnings.isEmpty())
        checkerWarnings.insert(row, findings.warnings);
    const QStringList &reasons = findings.reasons;
    return reasons.isEmpty() ? QStringLiteral("the reader did not accept this manifest")
                             : reasons.join(QStringLiteral("; "));
}

int Explainer::rootOf(int row) const
{
    const Bundle *bundle = outcome.byPosition[size_t(row)];
    if (!bundle)
        return noRoot;
    const BundleFacts &fact = facts.at(row);
    if (bundle->getState() == Unresolved) {
        const Bundle *root = unresolvedWay.end(bundle);
        return facts.at(root->getPosition()).resolution == ResolutionFact::MissingDependency
            ? root->getPosition()
            : noRoot;
    }
    if (bundle->getState() != Resolved || ordered[size_t(row)])
        return noRoot;
    if (cycle && (fact.ordering == OrderingFact::InCycle || selected[size_t(row)]))
        return rootInCycle;
    if (!selected[size_t(row)]
        || (fact.ordering != OrderingFact::RequiresUnchosen
            && fact.ordering != OrderingFact::RequiresLeftOut))
        return noRoot;
    const BundleFacts &endFact = facts.at(stuckWay.end(bundle)->getPosition());
    return endFact.ordering == OrderingFact::RequiresUnchosen ? rootUnchosen - endFact.cause
                                                              : noRoot;
}

QString Explainer::rootCause(int root, QString *text) const
{
    if (root == rootInCycle) {
        *text = QStringLiteral("the Required cycle ") + firstCycle;
        return QStringLiteral("cycle");
    }
    if (root <= rootUnchosen) {
        const Bundle *missing = outcome.byPosition[size_t(rootUnchosen - root)];
        *text = QStringLiteral("%1, which version selection did not choose").arg(label(missing));
        return QStringLiteral("unchosen\n") + QString::number(missing->getPosition());
    }
    const Bundle *bundle = outcome.byPosition[size_t(root)];
    const DependencySpec &dependency = bundle->dependenciesRef().at(facts.at(root).cause);
    const QString name = lowerCase(dependency.name);
    const QStringList invalid = invalidManifests.value(dependency.name);
    if (!invalid.isEmpty()) {
        *text = QStringLiteral("invalid manifest %1 (%2)").arg(invalid.first(), dependency.name);
        return QStringLiteral("invalid\n") + name;
    }
    *text = QStringLiteral("missing %1 %2").arg(dependency.name, dependency.version);
    const QStringList installed = installedVersions.value(dependency.name);
    if (!installed.isEmpty())
        *text += QStringLiteral(" (installed: %1)")
                     .arg(installed.mid(0, 5).join(QStringLiteral(", ")));
    return QStringLiteral("missing\n") + name + QLatin1Char('\n') + dependency.version;
}

QString Explainer::loadFailure(const Bundle *bundle) const
{
    const auto known = loadErrors.constFind(bundle->getPosition());
    if (known != loadErrors.constEnd())
        return known.value();
    return bundle->getType() == OnlyLoad ? QStringLiteral("a library failed to load")
                                         : QStringLiteral("its library failed to load");
}

namespace {

QString formatName(LibraryImage::Format format)
{
    switch (format) {
    case LibraryImage::Elf:
        return QStringLiteral("ELF");
    case LibraryImage::Pe:
        return QStringLiteral("PE");
    case LibraryImage::MachO:
        return QStringLiteral("Mach-O");
    default:
        return QStringLiteral("library");
    }
}

} // namespace

// What a call into the bundle's code threw.
QString Explainer::callFailure(const CallFailure &failure) const
{
    const QString call = failure.site.call == ForeignCall::GetBundle
        ? QStringLiteral("its \"getbundle\"")
        : QStringLiteral("its activator's %1").arg(callName(failure.site.call));
    if (!failure.standard)
        return call + QStringLiteral(" threw an exception that is no std::exception");
    return call + QStringLiteral(" threw a std::exception: ") + failure.what;
}

// For a start whose process ended early, what became of a bundle of the start order: the one
// whose code was running, those it never reached, those loaded but never started; an empty text
// for a bundle that activation was done with before the end.
QString Explainer::endReason(const Bundle *bundle) const
{
    const int row = bundle->getPosition();
    if (row == end->bundle)
        return QStringLiteral("the start ended here, in %1: %2")
            .arg(runningCall(*end, bundle), end->how);
    const QString where = end->bundle >= 0
        ? QStringLiteral("the start ended before, in %1")
              .arg(label(outcome.byPosition[size_t(end->bundle)]))
        : QStringLiteral("the start ended before");
    if (bundle->getState() == Resolved)
        return QStringLiteral("not reached: ") + where;
    if (bundle->getState() == Initialized && outcome.activators.value(row))
        return QStringLiteral("loaded and initialised, not started: ") + where;
    return QString();
}

// Why a dry run expects the library not to load, or not to serve.
QString Explainer::predictedFailure(const LoadPrediction &prediction, const Bundle *bundle) const
{
    using LibraryInspection::Finding;
    const LibraryInspection::Verdict &verdict = prediction.verdict;
    const LibraryImage &image = verdict.image;
    const QString library
        = QStringLiteral("library %1 (%2)")
              .arg(quoted(bundle->getLibraries().value(prediction.library)), prediction.path);
    QString why;
    switch (verdict.finding) {
    case Finding::Missing:
        why = prediction.candidate.isEmpty()
            ? QStringLiteral("library %1 is missing: there is no file %2")
                  .arg(quoted(bundle->getLibraries().value(prediction.library)), prediction.path)
            : QStringLiteral("library %1 is missing: there is no file %2, nor %3")
                  .arg(quoted(bundle->getLibraries().value(prediction.library)), prediction.path,
                       prediction.candidate);
        break;
    case Finding::NotAFile:
        why = library + QStringLiteral(" is not a file");
        break;
    case Finding::Unreadable:
        why = library + QStringLiteral(" cannot be read");
        break;
    case Finding::NotALibrary:
        why = library
            + QStringLiteral(" is not a shared library for this system: it has no %1 header")
                  .arg(formatName(image.format));
        break;
    case Finding::OtherArchitecture:
        why = library
            + (image.slices.isEmpty()
                   ? QStringLiteral(" is built for %1-bit %2, and this process is %3")
                         .arg(image.bits)
                         .arg(image.machineName, verdict.thisProcess)
                   : QStringLiteral(" holds builds for %1 only, and this process is %2")
                         .arg(image.slices.join(QStringLiteral(", ")), verdict.thisProcess));
        break;
    case Finding::NotShared:
        why = library
            + (image.kind == LibraryImage::Executable
                   ? QStringLiteral(" is a program, not a shared library")
                   : QStringLiteral(" is not a shared library (an object file or the like)"));
        break;
    case Finding::Damaged:
        why = library + QStringLiteral(" is damaged: ") + image.damage;
        break;
    case Finding::OtherQt:
        why = library
            + QStringLiteral(" is built for Qt %1, and this framework runs Qt %2; it is refused "
                             "before it is loaded")
                  .arg(verdict.qtMajor)
                  .arg(QT_VERSION_MAJOR);
        break;
    case Finding::DependencyMissing:
        why = library
            + QStringLiteral(" needs %1, which the loader would not find: it is neither where the "
                             "library's own run path points nor in the loader's search path")
                  .arg(quoted(verdict.dependency));
        break;
    case Finding::NoEntryPoint:
        why = library
            + QStringLiteral(" exports no \"getbundle\": the bundle would stay Initialized, "
                             "without an activator");
        break;
    case Finding::None:
        return QString();
    }
    return QStringLiteral("would fail to load: ") + why;
}

// The names whose installed versions a missing dependency's text lists.
void Explainer::indexNames()
{
    for (const Bundle *bundle : outcome.manager->getBundles()) {
        const BundleFacts &fact = facts.at(bundle->getPosition());
        if (fact.resolution == ResolutionFact::MissingDependency) {
            installedVersions.want(bundle->dependenciesRef().at(fact.cause).name);
            invalidManifests.want(bundle->dependenciesRef().at(fact.cause).name);
        }
    }
    if (installedVersions.isEmpty())
        return;
    for (int i = 0; i < outcome.paths.size(); ++i) {
        const Bundle *bundle = outcome.byPosition[size_t(i)];
        if (!bundle || bundle->nameRef().isEmpty())
            continue;
        const bool valid = bundle->getState() != Invalid;
        QStringList *wanted
            = (valid ? installedVersions : invalidManifests).find(bundle->nameRef());
        if (!wanted)
            continue;
        if (valid)
            wanted->append(bundle->getVersion());
        else
            wanted->append(QFileInfo(outcome.paths.at(i)).fileName());
    }
}

// The record's versions of each name that selection left out for a higher major.
void Explainer::indexRecord()
{
    for (const Bundle *bundle : outcome.manager->getResolvedBundles()) {
        if (facts.at(bundle->getPosition()).selection == SelectionFact::HigherMajorRecorded)
            recordedVersions.want(bundle->nameRef());
    }
    if (recordedVersions.isEmpty())
        return;
    for (const RecordEntry &entry : outcome.manager->getRecordEntries()) {
        if (QStringList *wanted = recordedVersions.find(entry.name))
            wanted->append(entry.version);
    }
}

QString Explainer::missingDependency(const Bundle *bundle) const
{
    const DependencySpec &dependency
        = bundle->dependenciesRef().at(facts.at(bundle->getPosition()).cause);
    QString text = QStringLiteral("dependency %1 %2 found no bundle")
                       .arg(quoted(dependency.name), quoted(dependency.version));
    const QStringList installed = installedVersions.value(dependency.name);
    const QStringList invalid = invalidManifests.value(dependency.name);
    if (!installed.isEmpty())
        text += QStringLiteral(" (installed: %1 %2)")
                    .arg(dependency.name, installed.mid(0, 5).join(QStringLiteral(", ")));
    if (!invalid.isEmpty())
        text += QStringLiteral(" (invalid manifest: %1)")
                    .arg(invalid.mid(0, 5).join(QStringLiteral(", ")));
    if (dependency.kind == Optional)
        text += QStringLiteral("; an Optional dependency must be found too");
    return text;
}

QString Explainer::unresolvedReason(const Bundle *bundle) const
{
    const BundleFacts &fact = facts.at(bundle->getPosition());
    if (fact.resolution == ResolutionFact::MissingDependency)
        return missingDependency(bundle);
    const Bundle *next = unresolvedWay.via(bundle);
    if (!next)
        return QStringLiteral("unresolved");
    const Bundle *root = unresolvedWay.end(bundle);
    if (facts.at(root->getPosition()).resolution != ResolutionFact::MissingDependency)
        return QStringLiteral("unresolved");
    const QString cause = QStringLiteral("whose ") + missingDependency(root);
    if (next == root)
        return QStringLiteral("needs unresolved %1, %2").arg(label(next), cause);
    return QStringLiteral("needs unresolved %1 (through %2, %3)")
        .arg(label(next), unresolvedWay.chain(next), cause);
}

QString Explainer::selectionReason(const Bundle *bundle) const
{
    const BundleFacts &fact = facts.at(bundle->getPosition());
    const Bundle *cause = fact.cause >= 0 ? outcome.byPosition[size_t(fact.cause)] : nullptr;
    const Bundle *other = fact.other >= 0 ? outcome.byPosition[size_t(fact.other)] : nullptr;
    switch (fact.selection) {
    case SelectionFact::Replaced:
        if (!cause)
            break;
        return QStringLiteral("%1older than the chosen %2, which replaced it")
            .arg((fact.flags & ChosenFromRecord) ? QStringLiteral("the recorded version, but ")
                                                 : QString(),
                 label(cause));
    case SelectionFact::RefusedForUser:
        if (!cause || !other)
            break;
        return QStringLiteral("refused by version selection: %1 used by %2 (%3), which is "
                              "neither chosen nor in its group")
            .arg((fact.flags & SoleMember) ? QStringLiteral("it is")
                                           : label(cause) + QStringLiteral(" of its group is"),
                 label(other), StartAnalysis::stateName(other->getState()));
    case SelectionFact::RefusedForReplaced:
        if (!cause || !other)
            break;
        return QStringLiteral("refused by version selection: it would replace %1%2, which %3 "
                              "(outside its group) uses")
            .arg((facts.at(cause->getPosition()).flags & ChosenFromRecord)
                     ? QStringLiteral("the recorded ")
                     : QString(),
                 label(cause), label(other));
    case SelectionFact::HigherMajorRecorded:
        return QStringLiteral("the record file keeps %1 only in versions of a higher major (%2)")
            .arg(bundle->getName(),
                 recordedVersions.value(bundle->nameRef()).join(QStringLiteral(", ")));
    default:
        break;
    }
    return QStringLiteral("left out by version selection");
}

// Ordering leaves out a chosen bundle that requires a bundle that was not chosen, and everything
// that requires such a bundle in turn.
QString Explainer::stuckReason(const Bundle *bundle) const
{
    const BundleFacts &fact = facts.at(bundle->getPosition());
    if (fact.ordering != OrderingFact::RequiresUnchosen
        && fact.ordering != OrderingFact::RequiresLeftOut)
        return QStringLiteral("could not be put in start order");
    const Bundle *end = stuckWay.end(bundle);
    const BundleFacts &endFact = facts.at(end->getPosition());
    if (endFact.ordering != OrderingFact::RequiresUnchosen)
        return QStringLiteral("could not be put in start order");
    const Bundle *missing = outcome.byPosition[size_t(endFact.cause)];
    const Bundle *next = stuckWay.via(bundle);
    if (!next)
        return QStringLiteral("requires %1, which version selection did not choose")
            .arg(label(missing));
    return QStringLiteral("requires %1, which cannot start (through %2, which requires %3, which "
                          "version selection did not choose)")
        .arg(label(next), stuckWay.chain(next), label(missing));
}

// One way is shown per cycle, the one through the member found first, so a large cycle costs one
// walk.
QString Explainer::cycleThrough(const Bundle *bundle) const
{
    return cycleTexts.value(facts.at(bundle->getPosition()).cause, label(bundle));
}

// The shortest way round from the bundle back to itself along Required links inside its cycle.
QString Explainer::shortestCycle(const Bundle *bundle) const
{
    const int own = facts.at(bundle->getPosition()).cause;
    const auto inOwnCycle = [&](const Bundle *other) {
        const BundleFacts &fact = facts.at(other->getPosition());
        return fact.ordering == OrderingFact::InCycle && fact.cause == own;
    };
    QHash<const Bundle *, const Bundle *> parent;
    QList<const Bundle *> queue { bundle };
    for (int head = 0; head < queue.size(); ++head) {
        const Bundle *current = queue.at(head);
        for (const Bundle *next : current->requiredBundlesRef()) {
            if (!inOwnCycle(next))
                continue;
            if (next == bundle) {
                QStringList path;
                for (const Bundle *step = current; step != bundle; step = parent.value(step))
                    path.prepend(label(step));
                path.prepend(label(bundle));
                if (path.size() > 8)
                    path = path.mid(0, 4)
                        + QStringList(QStringLiteral("... %1 more ...").arg(path.size() - 7))
                        + path.mid(path.size() - 3);
                path.append(label(bundle));
                return path.join(QStringLiteral(" -> "));
            }
            if (!parent.contains(next)) {
                parent.insert(next, current);
                queue.append(next);
            }
        }
    }
    return label(bundle);
}

BundleRow describeRow(const QString &path, const Bundle *bundle)
{
    BundleRow row;
    row.manifest = path;
    if (!bundle)
        return row;
    row.name = bundle->getName();
    row.version = bundle->getVersion();
    row.type = bundle->getType();
    row.state = bundle->getState();
    // The satisfied dependencies are linked in manifest order, one dependsOn entry each, up to
    // the first that found no bundle; an invalid manifest is linked to nothing.
    const QVector<DependencySpec> &dependencies = bundle->dependenciesRef();
    const QList<Bundle *> linked = bundle->getDependsOn();
    row.dependencies.reserve(dependencies.size());
    for (int i = 0; i < dependencies.size(); ++i) {
        const DependencySpec &spec = dependencies.at(i);
        const int target = i < linked.size() ? linked.at(i)->getPosition() : -1;
        row.dependencies.append({ spec.name, spec.version, spec.kind, target });
    }
    return row;
}

QVector<int> positionsOf(const QList<Bundle *> &list)
{
    QVector<int> positions;
    positions.reserve(list.size());
    for (const Bundle *bundle : list)
        positions.append(bundle->getPosition());
    return positions;
}

} // namespace

QString StartAnalysis::skippedText(const SkippedEntry &entry)
{
    switch (entry.reason) {
    case SkipReason::NameNotRepresentable:
        return QStringLiteral("%1: the name is not valid in the file system's encoding, so it "
                              "cannot be opened; skipped")
            .arg(entry.path);
    case SkipReason::PathTooLong:
        return QStringLiteral("%1: the path is longer than the system allows; skipped")
            .arg(entry.path);
    case SkipReason::Unlistable:
        break;
    }
    if (entry.error != 0)
        return QStringLiteral("%1: the folder cannot be listed (%2); skipped")
            .arg(entry.path, qt_error_string(entry.error));
    return QStringLiteral("%1: the folder cannot be listed; skipped").arg(entry.path);
}

namespace {

// The causes that keep bundles from starting, the one that keeps the most first.
void collectRootCauses(const Explainer &explainer, StartReport &report)
{
    // Thousands of bundles end at a few hundred roots, which share fewer causes still: each root
    // is put into words once.
    QHash<int, int> byRoot;
    QHash<QString, int> byKey;
    for (int i = 0; i < report.bundles.size(); ++i) {
        BundleRow &row = report.bundles[i];
        if (!row.problem)
            continue;
        const int root = explainer.rootOf(i);
        if (root == Explainer::noRoot)
            continue;
        auto known = byRoot.constFind(root);
        if (known == byRoot.constEnd()) {
            QString text;
            const QString key = explainer.rootCause(root, &text);
            auto cause = byKey.constFind(key);
            if (cause == byKey.constEnd()) {
                cause = byKey.insert(key, report.rootCauses.size());
                report.rootCauses.append({ text, 0 });
            }
            known = byRoot.insert(root, cause.value());
        }
        row.rootCause = known.value();
        ++report.rootCauses[row.rootCause].blocked;
    }
    // Most first; among equals, the one found first.
    QVector<int> order(report.rootCauses.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&report](int a, int b) {
        return report.rootCauses.at(a).blocked > report.rootCauses.at(b).blocked;
    });
    QVector<int> place(order.size());
    QVector<RootCause> sorted;
    sorted.reserve(order.size());
    for (int i = 0; i < order.size(); ++i) {
        place[order.at(i)] = i;
        sorted.append(report.rootCauses.at(order.at(i)));
    }
    report.rootCauses = std::move(sorted);
    for (BundleRow &row : report.bundles) {
        if (row.rootCause >= 0)
            row.rootCause = place.at(row.rootCause);
    }
}

// record: what became of the record file in a real start.
StartReport describe(const Outcome &outcome, const QVector<SkippedEntry> &skipped,
                     const QStringList &folders, const QString &recordPath, bool ran,
                     RecordOutcome record)
{
    StartReport report;
    report.ran = ran;
    const Explainer explainer(outcome);
    const StartFacts &facts = outcome.manager->facts();
    report.bundles.reserve(outcome.paths.size());
    for (int i = 0; i < outcome.paths.size(); ++i) {
        BundleRow row = describeRow(outcome.paths.at(i), outcome.byPosition[size_t(i)]);
        row.reason = explainer.explain(i, &row.problem);
        row.inCycle = i < facts.size() && facts.at(i).ordering == OrderingFact::InCycle;
        report.bundles.append(std::move(row));
    }
    for (int i = 0; i < facts.size(); ++i) {
        if (facts.at(i).flags & Chosen)
            report.selected.append(i);
    }
    report.startOrder = positionsOf(outcome.manager->getStartList());
    report.cycle = outcome.manager->hasRequiredCycle();
    report.cycleText = explainer.getFirstCycle();
    collectRootCauses(explainer, report);
    for (const SkippedEntry &entry : skipped)
        report.warnings.append(StartAnalysis::skippedText(entry));

    const BundleWarnings::Findings warnings
        = BundleWarnings::collect(*outcome.manager, outcome.paths, outcome.byPosition, folders);
    for (int i = 0; i < report.bundles.size(); ++i) {
        QStringList &rowWarnings = report.bundles[i].warnings;
        rowWarnings = explainer.invalidWarnings(i);
        rowWarnings += warnings.byPosition.at(i);
    }
    report.warnings += warnings.installation;
    if (ran && record == RecordOutcome::NotWritten) {
        report.recordNotWritten = true;
        report.warnings.append(
            QStringLiteral("%1: the record file could not be written").arg(recordPath));
    }
    return report;
}

} // namespace

bool StartReport::allStarted() const
{
    if (!error.isEmpty() || cycle || recordNotWritten || end.early)
        return false;
    for (const BundleRow &row : bundles) {
        if (row.problem)
            return false;
    }
    return true;
}

StartReport StartAnalysis::plan(const QStringList &folders, const QString &recordPath)
{
    const Discovery discovery = StartStage::discover(folders, DiscoveryFacts::WithSkipped);
    Host *host = keptHost();
    StartOptions options;
    options.selection.writeRecord = false;
    options.selection.keepRecordEntries = true;
    options.keepInvalidBundles = true;
    options.keepManifestNotes = true;
    host->manager.prepareStart(discovery.manifestPaths, recordPath, options);
    host->manager.predictLoads();
    Outcome outcome;
    outcome.paths = discovery.manifestPaths;
    outcome.manager = &host->manager;
    outcome.index();
    return describe(outcome, discovery.skipped, folders, recordPath, false,
                    host->manager.getRecordOutcome());
}

namespace {

// Who registered each service, and who held a name that was refused: the registrations and
// removals replayed in the order they were made.
QVector<ServiceRow> registrationsOf(const StartFacts &facts, const Outcome &outcome)
{
    const auto indexOf = [&](qint32 position) {
        return position >= 0 && size_t(position) < outcome.byPosition.size()
                && outcome.byPosition[size_t(position)]
            ? int(position)
            : -1;
    };
    QVector<ServiceRow> rows;
    QHash<QString, int> holders;
    for (const ServiceFact &fact : facts.services()) {
        ServiceRow row;
        row.name = fact.name;
        row.bundle = indexOf(fact.position);
        row.outcome = fact.event;
        switch (fact.event) {
        case RegistryEvent::Registered:
            holders.insert(fact.name, row.bundle);
            break;
        case RegistryEvent::Refused:
            row.holder = holders.value(fact.name, -1);
            break;
        case RegistryEvent::Unregistered:
            holders.remove(fact.name);
            break;
        }
        rows.append(row);
    }
    return rows;
}

// Puts what the start's process told on kvx's own dry run of the same start: the states
// activation left, the crashed bundle's as the framework had it when its code ran.
void applyBoard(const ProgressBoard::Reading &board, const StartProcess::End &processEnd,
                Outcome &outcome, BundleManager &manager, StartEnd &end)
{
    outcome.activators = board.activators;
    for (int i = 0; i < board.states.size() && size_t(i) < outcome.byPosition.size(); ++i) {
        Bundle *bundle = outcome.byPosition[size_t(i)];
        if (bundle && board.states.at(i) >= 0)
            bundle->setState(BundleState(board.states.at(i)));
    }
    manager.addActivationFacts(board.activation);
    if (board.finished)
        return;
    end.early = true;
    end.how = processEnd.how;
    const qint32 running = board.call.position;
    if (board.inCall && running >= 0 && size_t(running) < outcome.byPosition.size()
        && outcome.byPosition[size_t(running)]) {
        end.bundle = running;
        end.call = callName(board.call.call);
        end.library = board.call.call == ForeignCall::Load ? board.call.library : -1;
        outcome.byPosition[size_t(end.bundle)]->setState(
            board.call.call == ForeignCall::Start ? Initialized : Loading);
    }
}

// A real start's report, once described: who registered what, and the refused registrations as
// warnings.
void addServices(StartReport &report, const Outcome &outcome)
{
    report.registrations = registrationsOf(outcome.manager->facts(), outcome);
    for (const ServiceRow &row : qAsConst(report.registrations)) {
        if (row.outcome != RegistryEvent::Refused)
            continue;
        report.warnings.append(
            row.holder >= 0
                ? QStringLiteral("%1 could not register the service %2: %3 holds that name")
                      .arg(report.label(row.bundle), quoted(row.name), report.label(row.holder))
                : QStringLiteral("%1 could not register the service %2: the name was taken")
                      .arg(report.label(row.bundle), quoted(row.name)));
    }
}

} // namespace

// The start's process of a real start, when it did not run the start to its end: explained here,
// by the same stages up to the start order, on the record as that start read it, with what the
// board told put on them.
StartReport StartAnalysis::explainEarlyEnd(const QStringList &folders, const StartProcess &process,
                                           const StartProcess::End &processEnd,
                                           const QString &recordPath)
{
    const Discovery discovery = StartStage::discover(folders, DiscoveryFacts::WithSkipped);
    const ProgressBoard::Reading &board = processEnd.board;
    if (!board.valid || board.manifests != discovery.manifestPaths.size()) {
        StartReport report;
        report.ran = true;
        report.error = board.valid
            ? QStringLiteral("the installation changed while the start ran: it found %1 "
                             "manifests, kvx %2")
                  .arg(board.manifests)
                  .arg(discovery.manifestPaths.size())
            : QStringLiteral("the start's process ended before it told anything (%1)")
                  .arg(processEnd.how);
        return report;
    }
    Host *host = keptHost();
    StartOptions options;
    options.selection.writeRecord = false;
    options.selection.keepRecordEntries = true;
    options.keepInvalidBundles = true;
    options.keepManifestNotes = true;
    host->manager.prepareStart(discovery.manifestPaths, process.recordAsRead(), options);
    Outcome outcome;
    outcome.paths = discovery.manifestPaths;
    outcome.manager = &host->manager;
    outcome.index();
    StartEnd end;
    applyBoard(board, processEnd, outcome, host->manager, end);
    outcome.end = &end;

    StartReport report = describe(outcome, discovery.skipped, folders, recordPath, true,
                                  board.finished ? board.record : RecordOutcome::NoRecord);
    addServices(report, outcome);
    report.services = board.services;
    if (!board.finished) {
        // The registry's names as far as the start came.
        report.services = serviceOwners(report).keys();
        std::sort(report.services.begin(), report.services.end());
    }
    end.text = end.bundle >= 0
        ? QStringLiteral("the start ended in %1, in %2: %3; the states are those known until "
                         "then")
              .arg(report.label(end.bundle),
                   runningCall(end, outcome.byPosition[size_t(end.bundle)]), end.how)
        : QStringLiteral("the start ended outside any bundle's code: %1; the states are those "
                         "known until then")
              .arg(end.how);
    report.end = end;
    return report;
}

StartReport StartAnalysis::run(const QStringList &folders, const QString &recordPath)
{
    const Discovery discovery = StartStage::discover(folders, DiscoveryFacts::WithSkipped);
    Host *host = keptHost();
    StartOptions options;
    options.selection.keepRecordEntries = true;
    options.keepInvalidBundles = true;
    options.keepManifestNotes = true;
    // In the start's process of kvx, the start tells its progress as it goes.
    ProgressBoard *board = nullptr;
    if (StartProcess::inChild()) {
        board = StartProcess::childBoard(discovery.manifestPaths.size());
        if (!board) {
            StartReport report;
            report.ran = true;
            report.error = QStringLiteral("cannot make the board of the start's process");
            return report;
        }
        options.observer = board;
    }

    // Bundles may print while they start; their output goes to standard error so that standard
    // output holds only the report.
    std::fflush(stdout);
    const int savedOut = kvxDup(kvxFileno(stdout));
    if (savedOut >= 0)
        kvxDup2(kvxFileno(stderr), kvxFileno(stdout));
    host->manager.start(discovery.manifestPaths, recordPath, {}, options);
    std::fflush(stdout);
    if (savedOut >= 0) {
        kvxDup2(savedOut, kvxFileno(stdout));
        kvxClose(savedOut);
    }
    if (board)
        board->finish(host->manager, host->registry);

    Outcome outcome;
    outcome.paths = discovery.manifestPaths;
    outcome.manager = &host->manager;
    outcome.index();
    StartReport report = describe(outcome, discovery.skipped, folders, recordPath, true,
                                  host->manager.getRecordOutcome());
    addServices(report, outcome);
    report.services = host->registry.getServiceNames();
    return report;
}

QString StartReport::label(int index) const
{
    if (index < 0 || index >= bundles.size())
        return QStringLiteral("the host");
    const BundleRow &row = bundles.at(index);
    if (row.name.isEmpty())
        return QFileInfo(row.manifest).fileName();
    return row.name + QLatin1Char(' ') + row.version;
}

QString StartAnalysis::stateName(qint32 state)
{
    static const char *const names[] = { "Invalid", "Parsed",      "Resolved",   "Unresolved",
                                         "Loading", "Initialized", "LoadFailed", "Active" };
    if (state < 0 || state > Active)
        return QString::number(state);
    return QLatin1String(names[state]);
}

QString StartAnalysis::typeName(qint32 type)
{
    const QLatin1String word = ManifestFormat::typeWord(type);
    return word.isEmpty() ? QString() : QString(word);
}

QString StartAnalysis::kindName(qint32 kind)
{
    return ManifestFormat::kindWord(kind);
}
