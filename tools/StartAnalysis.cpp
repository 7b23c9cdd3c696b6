#include "StartAnalysis.h"

#include "BundleManager.h"
#include "FrameWork.h"
#include "ManifestChecker.h"
#include "ManifestCipher.h"
#include "ServiceRegistration.h"
#include "VersionPattern.h"
#include "VersionSelector.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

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

// The selector's own reader: it never opens the file for writing.
QList<RecordEntry> readRecordEntries(const QString &path)
{
    return VersionSelector(path).readRecord(path);
}

QString label(const Bundle *bundle)
{
    return bundle->getName() + QLatin1Char(' ') + bundle->getVersion();
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

qint32 majorOf(const QString &version)
{
    bool ok = false;
    const qint32 value = version.section(QLatin1Char('.'), 0, 0).toInt(&ok, 10);
    return ok ? value : 0;
}

QStringList discover(const QStringList &folders)
{
    FrameWork finder;
    finder.addBundleFolders(folders);
    finder.findManifests();
    return finder.getManifestPaths();
}

// The manager keeps the valid bundles in manifest order, so walking both lists side by side pairs
// each path with its bundle, or with none when the manifest was rejected.
QVector<Bundle *> pairWithPaths(const QStringList &paths, const QList<Bundle *> &bundles)
{
    QVector<Bundle *> rows(paths.size(), nullptr);
    int next = 0;
    for (int i = 0; i < paths.size() && next < bundles.size(); ++i) {
        if (bundles.at(next)->getManifestPath() == paths.at(i))
            rows[i] = bundles.at(next++);
    }
    return rows;
}

// The start stages on a private manager. The selector reads and rewrites a copy of the record
// file in a temporary folder, so it sees exactly what the framework would see while the real
// record stays untouched.
struct DryRun
{
    ServiceRegistration registry;
    SharedObjectMap sharedMap;
    BundleManager manager { &registry, &sharedMap };
    QTemporaryDir scratch;
    QList<Bundle *> selection;
    QList<Bundle *> order;
    bool cycle = false;

    bool run(const QStringList &paths, const QString &recordPath, QString *error)
    {
        QString recordCopy;
        if (!recordPath.isEmpty()) {
            if (!scratch.isValid()) {
                *error = QStringLiteral("cannot create a temporary folder for the record copy");
                return false;
            }
            recordCopy = scratch.filePath(QStringLiteral("record.json"));
            // A record that is missing or cannot be read gives no entries either way.
            if (QFileInfo(recordPath).isFile())
                QFile::copy(recordPath, recordCopy);
        }
        manager.setManifestPaths(paths);
        manager.setRecordPath(recordCopy);
        manager.loadBundles();
        manager.resolveDependencies();
        manager.selectVersions();
        selection = manager.getStartList();
        cycle = !manager.requiredLinksAcyclic();
        manager.orderStartList();
        order = manager.getStartList();
        return true;
    }
};

// How a bundle came to be unresolved or stuck: the bundle it became so through, on a shortest way
// back to the bundle where it began, and how many steps that way has.
struct Trace
{
    QHash<const Bundle *, const Bundle *> via;
    QHash<const Bundle *, const Bundle *> end;
    QHash<const Bundle *, int> depth;

    void begin(const Bundle *bundle)
    {
        end.insert(bundle, bundle);
        depth.insert(bundle, 0);
    }
    void extend(const Bundle *bundle, const Bundle *cause)
    {
        via.insert(bundle, cause);
        end.insert(bundle, end.value(cause));
        depth.insert(bundle, depth.value(cause) + 1);
    }
    bool contains(const Bundle *bundle) const { return end.contains(bundle); }

    // "A -> B -> C" from the bundle to the end of its way, shortened in the middle when long.
    QString chain(const Bundle *from) const
    {
        QStringList steps;
        const Bundle *step = from;
        for (; step && steps.size() < 4; step = via.value(step))
            steps.append(label(step));
        if (step) {
            const int left = depth.value(step);
            if (left > 0)
                steps.append(QStringLiteral("... %1 more ...").arg(left));
            steps.append(label(end.value(step)));
        }
        return steps.join(QStringLiteral(" -> "));
    }
};

QString shortestCycle(Bundle *bundle, const QHash<Bundle *, int> &component);

// Why each bundle of a dry run did not (or would not) start. Every explanation is prepared in
// passes linear in the bundles and links, so that large installations stay cheap to explain.
class Explainer
{
public:
    Explainer(const QVector<Bundle *> &rows, const QVector<ManifestFindings> &findings,
              const DryRun &dry, const QList<RecordEntry> &entries);

    QString explain(int row, bool *problem) const;

private:
    QString missingDependency(const Bundle *bundle) const;
    QString unresolvedReason(const Bundle *bundle) const;
    QString selectionReason(Bundle *bundle) const;
    QString stuckReason(const Bundle *bundle) const;
    QString cycleThrough(Bundle *bundle) const;

    void indexNames();
    void traceUnresolved();
    void traceStuck();
    void findCycles();
    void replaySelection();

    QVector<Bundle *> rows;
    QVector<ManifestFindings> findings;
    QList<Bundle *> resolved;
    QSet<Bundle *> resolvedSet;
    QSet<Bundle *> selected;
    QSet<Bundle *> ordered;
    bool cycle;
    QList<RecordEntry> entries;

    QHash<QString, QStringList> installedVersions; // by lower-cased name
    QHash<QString, QStringList> invalidManifests;

    // Each unresolved (or stuck) bundle points at the bundle it became so through, on a shortest
    // way to the bundle that caused it.
    Trace unresolvedTrace;
    Trace stuckTrace;
    QHash<const Bundle *, const Bundle *> notChosen; // the unchosen bundle a stuck way ends on

    QHash<Bundle *, int> component; // strongly connected component over Required links
    QSet<Bundle *> inCycle;
    QHash<int, QString> cycleTexts;
    QString firstCycle;

    QSet<Bundle *> candidates;
    QSet<Bundle *> recordChosen;
    QHash<Bundle *, QString> selectionReasons;
};

Explainer::Explainer(const QVector<Bundle *> &rows, const QVector<ManifestFindings> &findings,
                     const DryRun &dry, const QList<RecordEntry> &entries)
    : rows(rows)
    , findings(findings)
    , resolved(dry.manager.getResolvedBundles())
    , cycle(dry.cycle)
    , entries(entries)
{
    resolvedSet = QSet<Bundle *>(resolved.begin(), resolved.end());
    selected = QSet<Bundle *>(dry.selection.begin(), dry.selection.end());
    ordered = QSet<Bundle *>(dry.order.begin(), dry.order.end());
    indexNames();
    traceUnresolved();
    findCycles();
    replaySelection();
    traceStuck();
}

QString Explainer::explain(int row, bool *problem) const
{
    Bundle *bundle = rows.at(row);
    *problem = true;
    if (!bundle) {
        const QStringList reasons = findings.at(row).reasons;
        return reasons.isEmpty() ? QStringLiteral("the reader did not accept this manifest")
                                 : reasons.join(QStringLiteral("; "));
    }
    if (bundle->getState() == Unresolved)
        return unresolvedReason(bundle);
    if (bundle->getState() != Resolved || ordered.contains(bundle)) {
        *problem = false;
        return QString();
    }
    if (inCycle.contains(bundle))
        return QStringLiteral("in a cycle of Required links: ") + cycleThrough(bundle);
    if (!selected.contains(bundle)) {
        *problem = false;
        return selectionReason(bundle);
    }
    if (cycle)
        return QStringLiteral("nothing starts: the Required links form a cycle (") + firstCycle
            + QLatin1Char(')');
    return stuckReason(bundle);
}

void Explainer::indexNames()
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i))
            installedVersions[lowerCase(rows.at(i)->getName())].append(rows.at(i)->getVersion());
        else if (!findings.at(i).name.isEmpty())
            invalidManifests[lowerCase(findings.at(i).name)].append(
                QFileInfo(findings.at(i).path).fileName());
    }
}

// Resolution links the dependencies in manifest order and stops at the first one that finds no
// bundle, so the length of dependsOn says which one failed.
bool hasMissingDependency(const Bundle *bundle)
{
    return bundle->getDependsOn().size() < bundle->getDependencies().size();
}

QString Explainer::missingDependency(const Bundle *bundle) const
{
    const DependencySpec dependency = bundle->getDependencies().at(bundle->getDependsOn().size());
    QString text = QStringLiteral("dependency %1 %2 found no bundle")
                       .arg(quoted(dependency.name), quoted(dependency.version));
    const QString key = lowerCase(dependency.name);
    const QStringList installed = installedVersions.value(key);
    const QStringList invalid = invalidManifests.value(key);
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

// Failure spreads from the bundles with a missing dependency to their users; walking the same
// way, breadth first, gives every unresolved bundle a shortest way to a cause.
void Explainer::traceUnresolved()
{
    QList<const Bundle *> queue;
    for (const Bundle *bundle : qAsConst(rows)) {
        if (bundle && bundle->getState() == Unresolved && hasMissingDependency(bundle)
            && !unresolvedTrace.contains(bundle)) {
            unresolvedTrace.begin(bundle);
            queue.append(bundle);
        }
    }
    for (int head = 0; head < queue.size(); ++head) {
        const Bundle *cause = queue.at(head);
        for (const Bundle *user : cause->getUsedBy()) {
            if (user->getState() != Unresolved || unresolvedTrace.contains(user))
                continue;
            unresolvedTrace.extend(user, cause);
            queue.append(user);
        }
    }
}

QString Explainer::unresolvedReason(const Bundle *bundle) const
{
    if (hasMissingDependency(bundle))
        return missingDependency(bundle);
    const Bundle *next = unresolvedTrace.via.value(bundle);
    if (!next)
        return QStringLiteral("unresolved");
    const Bundle *root = unresolvedTrace.end.value(bundle);
    const QString cause = QStringLiteral("whose ") + missingDependency(root);
    if (next == root)
        return QStringLiteral("needs unresolved %1, %2").arg(label(next), cause);
    return QStringLiteral("needs unresolved %1 (through %2, %3)")
        .arg(label(next), unresolvedTrace.chain(next), cause);
}

QString Explainer::selectionReason(Bundle *bundle) const
{
    const QString reason = selectionReasons.value(bundle);
    return reason.isEmpty() ? QStringLiteral("left out by version selection") : reason;
}

// Ordering leaves out a chosen bundle that requires a bundle that was not chosen, and everything
// that requires such a bundle in turn.
void Explainer::traceStuck()
{
    QList<const Bundle *> queue;
    for (Bundle *bundle : qAsConst(resolved)) {
        if (!selected.contains(bundle) || ordered.contains(bundle) || stuckTrace.contains(bundle))
            continue;
        for (Bundle *dependency : bundle->getRequiredBundles()) {
            if (!selected.contains(dependency)) {
                stuckTrace.begin(bundle);
                notChosen.insert(bundle, dependency);
                queue.append(bundle);
                break;
            }
        }
    }
    for (int head = 0; head < queue.size(); ++head) {
        const Bundle *cause = queue.at(head);
        for (Bundle *user : cause->getRequiredBy()) {
            if (!selected.contains(user) || ordered.contains(user) || stuckTrace.contains(user))
                continue;
            stuckTrace.extend(user, cause);
            queue.append(user);
        }
    }
}

QString Explainer::stuckReason(const Bundle *bundle) const
{
    if (!stuckTrace.contains(bundle))
        return QStringLiteral("could not be put in start order");
    const Bundle *missing = notChosen.value(stuckTrace.end.value(bundle));
    const Bundle *next = stuckTrace.via.value(bundle);
    if (!next)
        return QStringLiteral("requires %1, which version selection did not choose")
            .arg(label(missing));
    return QStringLiteral("requires %1, which cannot start (through %2, which requires %3, which "
                          "version selection did not choose)")
        .arg(label(next), stuckTrace.chain(next), label(missing));
}

// Iterative Tarjan over the Required links of the resolved bundles: a component of two or more
// bundles, or a bundle that requires itself, is a cycle.
void Explainer::findCycles()
{
    QHash<Bundle *, int> index;
    QHash<Bundle *, int> low;
    QVector<Bundle *> stack;
    QSet<Bundle *> onStack;
    int counter = 0;
    int components = 0;

    struct Frame
    {
        Bundle *bundle;
        QList<Bundle *> next;
        int position;
    };

    for (Bundle *root : qAsConst(resolved)) {
        if (index.contains(root))
            continue;
        QVector<Frame> frames;
        auto enter = [&](Bundle *bundle) {
            index.insert(bundle, counter);
            low.insert(bundle, counter);
            ++counter;
            stack.append(bundle);
            onStack.insert(bundle);
            frames.append({ bundle, bundle->getRequiredBundles(), 0 });
        };
        enter(root);
        while (!frames.isEmpty()) {
            Frame &frame = frames.last();
            if (frame.position < frame.next.size()) {
                Bundle *target = frame.next.at(frame.position++);
                if (!resolvedSet.contains(target))
                    continue;
                if (!index.contains(target)) {
                    enter(target);
                } else if (onStack.contains(target)) {
                    low[frame.bundle] = qMin(low.value(frame.bundle), index.value(target));
                }
                continue;
            }
            Bundle *bundle = frame.bundle;
            frames.removeLast();
            if (!frames.isEmpty())
                low[frames.last().bundle]
                    = qMin(low.value(frames.last().bundle), low.value(bundle));
            if (low.value(bundle) != index.value(bundle))
                continue;
            QVector<Bundle *> members;
            Bundle *member = nullptr;
            do {
                member = stack.takeLast();
                onStack.remove(member);
                component.insert(member, components);
                members.append(member);
            } while (member != bundle);
            ++components;
            if (members.size() > 1 || bundle->getRequiredBundles().contains(bundle)) {
                for (Bundle *m : qAsConst(members))
                    inCycle.insert(m);
            }
        }
    }
    for (Bundle *bundle : qAsConst(resolved)) {
        const int own = component.value(bundle, -1);
        if (!inCycle.contains(bundle) || cycleTexts.contains(own))
            continue;
        cycleTexts.insert(own, shortestCycle(bundle, component));
        if (firstCycle.isEmpty())
            firstCycle = cycleTexts.value(own);
    }
}

// The shortest way round from the bundle back to itself along Required links. One way is shown
// per cycle, the one through the member found first, so a large cycle costs one walk.
QString Explainer::cycleThrough(Bundle *bundle) const
{
    return cycleTexts.value(component.value(bundle, -1), label(bundle));
}

QString shortestCycle(Bundle *bundle, const QHash<Bundle *, int> &component)
{
    const int own = component.value(bundle, -1);
    QHash<Bundle *, Bundle *> parent;
    QList<Bundle *> queue { bundle };
    for (int head = 0; head < queue.size(); ++head) {
        Bundle *current = queue.at(head);
        for (Bundle *next : current->getRequiredBundles()) {
            if (component.value(next, -2) != own)
                continue;
            if (next == bundle) {
                QStringList path;
                for (Bundle *step = current; step != bundle; step = parent.value(step))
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

// Version selection again, step by step, noting why each bundle was left out. The replay uses
// the same record entries and links as the selector did.
void Explainer::replaySelection()
{
    QMap<QString, QList<Bundle *>> byName;
    for (Bundle *bundle : qAsConst(resolved))
        byName[bundle->getName()].append(bundle);
    QHash<QString, QList<Bundle *>> conflicts;
    for (auto it = byName.constBegin(); it != byName.constEnd(); ++it) {
        if (it.value().size() > 1)
            conflicts.insert(it.key(), it.value());
    }
    if (conflicts.isEmpty())
        return;

    // The working selection can hold a bundle twice (chosen from the record and again in a
    // group), so membership is a count.
    QHash<Bundle *, int> working;
    QList<Bundle *> candidateOrder;
    for (Bundle *bundle : qAsConst(resolved)) {
        bool found = false;
        bool chosen = false;
        QStringList higher;
        for (const RecordEntry &entry : qAsConst(entries)) {
            if (lowerCase(entry.name) != lowerCase(bundle->getName()))
                continue;
            found = true;
            if (lowerCase(entry.version) == lowerCase(bundle->getVersion())) {
                chosen = true;
                break;
            }
            if (majorOf(bundle->getVersion()) >= majorOf(entry.version))
                candidates.insert(bundle);
            else
                higher.append(entry.version);
        }
        if (chosen) {
            working[bundle] += 1;
            recordChosen.insert(bundle);
        }
        if (!found)
            candidates.insert(bundle);
        if (candidates.contains(bundle))
            candidateOrder.append(bundle);
        else if (!chosen)
            selectionReasons.insert(
                bundle,
                QStringLiteral("the record file keeps %1 only in versions of a higher major (%2)")
                    .arg(bundle->getName(), higher.join(QStringLiteral(", "))));
    }

    QSet<Bundle *> visited;
    for (Bundle *first : qAsConst(candidateOrder)) {
        if (visited.contains(first))
            continue;
        QList<Bundle *> group { first };
        QSet<Bundle *> members { first };
        for (int i = 0; i < group.size(); ++i) {
            const QList<Bundle *> neighbours
                = group.at(i)->getDependsOn() + group.at(i)->getUsedBy();
            for (Bundle *neighbour : neighbours) {
                if (candidates.contains(neighbour) && !members.contains(neighbour)) {
                    members.insert(neighbour);
                    group.append(neighbour);
                }
            }
        }
        visited.unite(members);

        QString refusal;
        for (Bundle *member : qAsConst(group)) {
            for (Bundle *user : member->getUsedBy()) {
                if (refusal.isEmpty() && working.value(user) == 0 && !members.contains(user)) {
                    refusal = QStringLiteral("refused by version selection: %1 used by %2 (%3), "
                                             "which is neither chosen nor in its group")
                                  .arg(member == group.first() && group.size() == 1
                                           ? QStringLiteral("it is")
                                           : label(member) + QStringLiteral(" of its group is"),
                                       label(user), StartAnalysis::stateName(user->getState()));
                }
            }
        }
        QList<Bundle *> replaced;
        QSet<Bundle *> replacedSet;
        QHash<Bundle *, Bundle *> replacer;
        if (refusal.isEmpty()) {
            for (Bundle *member : qAsConst(group)) {
                const QList<Bundle *> versions = conflicts.value(member->getName());
                for (Bundle *other : versions) {
                    if (other == member || working.value(other) == 0)
                        continue;
                    if (majorOf(member->getVersion()) > majorOf(other->getVersion())) {
                        replaced.append(other);
                        replacedSet.insert(other);
                        replacer.insert(other, member);
                    }
                    break;
                }
            }
            for (Bundle *old : qAsConst(replaced)) {
                for (Bundle *user : old->getUsedBy()) {
                    if (refusal.isEmpty() && !replacedSet.contains(user)) {
                        refusal
                            = QStringLiteral("refused by version selection: it would replace %1%2, "
                                             "which %3 (outside its group) uses")
                                  .arg(recordChosen.contains(old) ? QStringLiteral("the recorded ")
                                                                  : QString(),
                                       label(old), label(user));
                    }
                }
            }
        }
        if (!refusal.isEmpty()) {
            for (Bundle *member : qAsConst(group))
                selectionReasons.insert(member, refusal);
            continue;
        }
        for (Bundle *old : qAsConst(replaced)) {
            if (working.value(old) > 0)
                working[old] -= 1;
            if (working.value(old) > 0)
                continue;
            selectionReasons.insert(old,
                                    QStringLiteral("%1older than the chosen %2, which replaced it")
                                        .arg(recordChosen.contains(old)
                                                 ? QStringLiteral("the recorded version, but ")
                                                 : QString(),
                                             label(replacer.value(old))));
        }
        for (Bundle *member : qAsConst(group))
            working[member] += 1;
    }
}

BundleRow describeRow(const QString &path, const Bundle *bundle, const ManifestFindings &findings,
                      const QHash<const Bundle *, int> &rowOf)
{
    BundleRow row;
    row.manifest = path;
    if (!bundle) {
        row.name = findings.name;
        row.version = findings.version;
        row.type = findings.type;
        for (const DependencySpec &spec : findings.dependencies)
            row.dependencies.append({ spec.name, spec.version, spec.kind, -1 });
        return row;
    }
    row.name = bundle->getName();
    row.version = bundle->getVersion();
    row.type = bundle->getType();
    row.state = bundle->getState();
    // The satisfied dependencies are linked in manifest order, one dependsOn entry each, up to
    // the first that found no bundle.
    const QVector<DependencySpec> dependencies = bundle->getDependencies();
    const QList<Bundle *> linked = bundle->getDependsOn();
    for (int i = 0; i < dependencies.size(); ++i) {
        const DependencySpec &spec = dependencies.at(i);
        const int target = i < linked.size() ? rowOf.value(linked.at(i), -1) : -1;
        row.dependencies.append({ spec.name, spec.version, spec.kind, target });
    }
    return row;
}

QHash<const Bundle *, int> indexRows(const QVector<Bundle *> &rows)
{
    QHash<const Bundle *, int> rowOf;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i))
            rowOf.insert(rows.at(i), i);
    }
    return rowOf;
}

QVector<int> indicesOf(const QList<Bundle *> &list, const QHash<const Bundle *, int> &rowOf)
{
    QVector<int> indices;
    for (const Bundle *bundle : list)
        indices.append(rowOf.value(bundle, -1));
    return indices;
}

QVector<ManifestFindings> checkAll(const QStringList &paths)
{
    const ManifestChecker checker(manifestKey());
    QVector<ManifestFindings> all;
    for (const QString &path : paths)
        all.append(checker.check(path));
    return all;
}

StartReport reportDryRun(const QStringList &paths, const QString &recordPath, DryRun &dry,
                         QVector<Bundle *> *dryRows)
{
    StartReport report;
    const QVector<ManifestFindings> findings = checkAll(paths);
    if (!dry.run(paths, recordPath, &report.error))
        return report;
    *dryRows = pairWithPaths(paths, dry.manager.getBundles());
    const QHash<const Bundle *, int> rowOf = indexRows(*dryRows);
    const Explainer explainer(*dryRows, findings, dry, readRecordEntries(recordPath));
    for (int i = 0; i < paths.size(); ++i) {
        BundleRow row = describeRow(paths.at(i), dryRows->at(i), findings.at(i), rowOf);
        row.reason = explainer.explain(i, &row.problem);
        report.bundles.append(row);
    }
    report.selected = indicesOf(dry.selection, rowOf);
    report.startOrder = indicesOf(dry.order, rowOf);
    report.cycle = dry.cycle;
    return report;
}

// The one debug message the framework writes, on a failed library load, is kept for the table;
// every other message goes on to the handler that was there before.
QStringList capturedDebug;
QtMessageHandler previousHandler = nullptr;

void captureLoadErrors(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const bool defaultCategory = !context.category || qstrcmp(context.category, "default") == 0;
    if (type == QtDebugMsg && defaultCategory) {
        capturedDebug.append(text);
        return;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

QString onlyLoadFailure(const Bundle *bundle)
{
    // Nothing is logged for these; loading again gives the loader's own words, and the libraries
    // that did load are only referenced once more.
    for (const QString &entry : bundle->getLibraries()) {
        QLibrary library(bundle->libraryPath(entry));
        if (!library.load())
            return QStringLiteral("library %1 failed to load: %2")
                .arg(quoted(entry), library.errorString());
    }
    return QStringLiteral("a library failed to load");
}

} // namespace

bool StartReport::allStarted() const
{
    if (!error.isEmpty() || cycle)
        return false;
    for (const BundleRow &row : bundles) {
        if (row.problem)
            return false;
    }
    return true;
}

StartReport StartAnalysis::plan(const QStringList &folders, const QString &recordPath)
{
    DryRun dry;
    QVector<Bundle *> rows;
    return reportDryRun(discover(folders), recordPath, dry, &rows);
}

StartReport StartAnalysis::run(const QStringList &folders, const QString &recordPath)
{
    // The dry run comes first: it sees the record as the real start will, before the start
    // rewrites it, and explains what selection and ordering did.
    DryRun dry;
    QVector<Bundle *> dryRows;
    const QStringList plannedPaths = discover(folders);
    StartReport report = reportDryRun(plannedPaths, recordPath, dry, &dryRows);
    if (!report.error.isEmpty())
        return report;

    FrameWork *framework = new FrameWork;
    framework->addBundleFolders(folders);
    framework->setRecordPath(recordPath);

    // Bundles may print while they start; their output goes to standard error so that standard
    // output holds only the report.
    std::fflush(stdout);
    const int savedOut = kvxDup(kvxFileno(stdout));
    if (savedOut >= 0)
        kvxDup2(kvxFileno(stderr), kvxFileno(stdout));
    capturedDebug.clear();
    previousHandler = qInstallMessageHandler(captureLoadErrors);
    framework->start();
    qInstallMessageHandler(previousHandler);
    std::fflush(stdout);
    if (savedOut >= 0) {
        kvxDup2(savedOut, kvxFileno(stdout));
        kvxClose(savedOut);
    }

    report.ran = true;
    BundleManager *manager = framework->getManager();
    const QStringList paths = framework->getManifestPaths();
    const QVector<Bundle *> rows = pairWithPaths(paths, manager->getBundles());
    const QHash<const Bundle *, int> rowOf = indexRows(rows);
    const bool samePaths = paths == plannedPaths;
    const QVector<ManifestFindings> findings
        = samePaths ? QVector<ManifestFindings>() : checkAll(paths);
    const QVector<BundleRow> planned = report.bundles;
    report.bundles.clear();

    // The loading pass writes one message per failed "initialize" library, in start order, and
    // the loader's text names the file; the bundles' own debug output can come in between.
    QHash<const Bundle *, QString> loadErrors;
    QVector<bool> claimed(capturedDebug.size(), false);
    int cursor = 0;
    for (const Bundle *bundle : manager->getStartList()) {
        if (bundle->getType() != Initialize || bundle->getState() != LoadFailed
            || loadErrors.contains(bundle))
            continue;
        const QString library = bundle->libraryPath(bundle->getLibraries().value(0));
        for (int m = cursor; m < capturedDebug.size(); ++m) {
            if (!library.isEmpty() && capturedDebug.at(m).contains(library)) {
                loadErrors.insert(bundle, capturedDebug.at(m));
                claimed[m] = true;
                cursor = m + 1;
                break;
            }
        }
    }
    for (int i = 0; i < paths.size(); ++i) {
        const Bundle *bundle = rows.at(i);
        BundleRow row = describeRow(paths.at(i), bundle,
                                    samePaths ? ManifestFindings() : findings.at(i), rowOf);
        if (samePaths && !bundle) {
            row = planned.at(i);
        } else if (!bundle) {
            row.reason = findings.at(i).reasons.join(QStringLiteral("; "));
            row.problem = true;
        } else if (bundle->getState() == Active) {
            row.reason.clear();
        } else if (bundle->getState() == Initialized) {
            row.reason = QStringLiteral(
                "no activator: the library has no \"getbundle\" entry point, or it returned none");
            row.problem = true;
        } else if (bundle->getState() == LoadFailed) {
            row.problem = true;
            if (bundle->getType() == OnlyLoad) {
                row.reason = onlyLoadFailure(bundle);
            } else {
                row.reason = loadErrors.value(bundle, QStringLiteral("its library failed to load"));
            }
        } else if (samePaths) {
            row.reason = planned.at(i).reason;
            row.problem = planned.at(i).problem;
        } else {
            row.reason = QStringLiteral("not started");
            row.problem = true;
        }
        report.bundles.append(row);
    }
    // Debug output of the bundles themselves is not lost.
    for (int m = 0; m < capturedDebug.size(); ++m) {
        if (!claimed.at(m))
            std::fprintf(stderr, "%s\n", capturedDebug.at(m).toLocal8Bit().constData());
    }

    if (!samePaths)
        report.selected.clear();
    report.startOrder = indicesOf(manager->getStartList(), rowOf);
    report.cycle = !manager->requiredLinksAcyclic();
    report.services = framework->getRegistry()->getServiceNames();
    // Activators, services and libraries outlive the framework object; the host role ends here.
    delete framework;
    return report;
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
    if (type == OnlyLoad)
        return QStringLiteral("onlyLoad");
    if (type == Initialize)
        return QStringLiteral("initialize");
    return QString();
}

QString StartAnalysis::kindName(qint32 kind)
{
    return kind == Optional ? QStringLiteral("Optional") : QStringLiteral("Required");
}
