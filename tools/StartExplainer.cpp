/*
 * Works out why each bundle of a start did or did not come up, and which root cause stands behind
 * it. The constructor does the shared work once: it marks chosen and ordered bundles, indexes
 * names and failures, and words the cycles. explain() picks one reason by precedence; rootOf()
 * reduces a row to a code, which rootCause() turns into a key and a text. A fact's cause changes
 * meaning with the fact: an index into the bundle's own dependencies when one is missing, a
 * bundle's position for selection and unchosen requirements, a value shared by the members for a
 * cycle.
 */
#include "StartExplainer.h"

#include "CaseFolding.h"
#include "ManifestChecker.h"
#include "VersionSelector.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

using StartText::label;
using StartText::quoted;

namespace {

// Together with throughUnresolved this steers unresolvedWay: here the bundle's own dependency was
// not found, there the obstacle is another unresolved bundle.
bool missesDependency(const BundleFacts &fact)
{
    return fact.resolution == ResolutionFact::MissingDependency;
}

bool throughUnresolved(const BundleFacts &fact)
{
    return fact.resolution == ResolutionFact::ThroughUnresolved;
}

// The same pairing for stuckWay: this bundle itself requires one that was not chosen, while
// requiresLeftOut means it requires one that ordering dropped.
bool requiresUnchosen(const BundleFacts &fact)
{
    return fact.ordering == OrderingFact::RequiresUnchosen;
}

bool requiresLeftOut(const BundleFacts &fact)
{
    return fact.ordering == OrderingFact::RequiresLeftOut;
}

} // namespace

// outcome.run must be set, and the two mark vectors are sized by the paths, so positions in the
// facts and the start list must lie below that count. The end pointer is kept only for an early
// end, which lets later code test it for null alone.
StartExplainer::StartExplainer(const StartOutcome &outcome)
    : outcome(outcome)
    , facts(outcome.run->facts)
    , selected(size_t(outcome.paths.size()), 0)
    , ordered(size_t(outcome.paths.size()), 0)
    , cycle(outcome.run->requiredCycle)
    , unresolvedWay(outcome, missesDependency, throughUnresolved)
    , stuckWay(outcome, requiresUnchosen, requiresLeftOut)
    , end(outcome.end && outcome.end->early ? outcome.end : nullptr)
{
    for (int i = 0; i < facts.size(); ++i)
        selected[size_t(i)] = (facts.at(i).flags & Chosen) ? 1 : 0;
    for (const Bundle *bundle : outcome.run->startList)
        ordered[size_t(bundle->getPosition())] = 1;
    indexNames();
    indexRecord();
    if (cycle) {
        for (const Bundle *bundle : outcome.run->resolvedBundles) {
            const BundleFacts &fact = facts.at(bundle->getPosition());
            // Members of one cycle share the same cause, so it serves as the key, and a cycle
            // already worded is skipped.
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
        // The first failure of a bundle is kept and later ones are passed over; a negative
        // position belongs to no row.
        if (position >= 0 && !thrown.contains(position))
            thrown.insert(position, i);
    }
    for (const LoadFailure &failure : facts.loadFailures()) {
        const Bundle *bundle = outcome.byPosition[size_t(failure.position)];
        // An OnlyLoad bundle's message names the library that failed, looked up by its index; for
        // other types the error stands alone.
        if (bundle->getType() == OnlyLoad)
            loadErrors.insert(
                failure.position,
                QStringLiteral("library %1 failed to load: %2")
                    .arg(quoted(bundle->getLibraries().value(failure.library)), failure.error));
        else
            loadErrors.insert(failure.position, failure.error);
    }
}

// The order of the tests is the precedence of the reasons: invalid manifest, early end, the state
// reached, and then, for bundles still Resolved, start order, cycle, selection and stuck
// requirements. problem starts as true and is cleared only for an Active bundle, one in the start
// order with no predicted failure, and one that selection left out. An empty text means there is
// nothing to explain.
QString StartExplainer::explain(int row, bool *problem) const
{
    const Bundle *bundle = outcome.byPosition[size_t(row)];
    *problem = true;
    if (!bundle || bundle->getState() == Invalid)
        return invalidReason(row);
    const auto threw = thrown.constFind(row);
    const CallFailure *failure
        = threw != thrown.constEnd() ? &facts.callFailures().at(threw.value()) : nullptr;
    // Only bundles in the start order can owe their state to the early end; an empty answer falls
    // through to the ordinary reasons.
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
        // A failed call is preferred to the load error because it tells which step went wrong.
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
    // From here on the bundle is Resolved. Being in the start order settles it: either a failure
    // was predicted or nothing speaks against it.
    if (ordered[size_t(row)]) {
        const auto predicted = predictions.constFind(row);
        if (predicted != predictions.constEnd())
            return predictedFailure(facts.predictions().at(predicted.value()), bundle);
        *problem = false;
        return QString();
    }
    // Tested before selection, so a member of a cycle is reported as a problem even when it was
    // not chosen.
    if (fact.ordering == OrderingFact::InCycle)
        return QStringLiteral("in a cycle of Required links: ") + cycleThrough(bundle);
    if (!selected[size_t(row)]) {
        *problem = false;
        return selectionReason(bundle);
    }
    // One cycle stops the whole start, so a chosen bundle outside it is pointed to the first cycle
    // found.
    if (cycle)
        return QStringLiteral("nothing starts: the Required links form a cycle (") + firstCycle
            + QLatin1Char(')');
    return stuckReason(bundle);
}

QString StartExplainer::invalidReason(int row) const
{
    // A file the start could not read is explained by the start's own account: read again, it
    // may read well (the descriptors that were short are free again).
    if (const FileAccess::ReadFailure *failure = facts.readFailureAt(row))
        return ManifestChecker::unreadReason(*failure);
    // The reader says only that a manifest is invalid; the checker says why, reading the file
    // again, which only invalid manifests cost.
    const ManifestChecker checker;
    const ManifestFindings findings = checker.check(outcome.paths.at(row));
    // Stored while the findings are at hand, although the method is const, so that these warnings
    // need no further reading of the file.
    if (!findings.warnings.isEmpty())
        checkerWarnings.insert(row, findings.warnings);
    const QStringList &reasons = findings.reasons;
    // The checker may find nothing wrong with a manifest that the reader refused, hence the
    // general text.
    return reasons.isEmpty() ? QStringLiteral("the reader did not accept this manifest")
                             : reasons.join(QStringLiteral("; "));
}

// The result is a code: a position from 0 up is a bundle whose own dependency is missing,
// rootInCycle is the cycle, and rootUnchosen minus a position is an unchosen bundle. noRoot covers
// the rest, and must not be passed to rootCause().
int StartExplainer::rootOf(int row) const
{
    const Bundle *bundle = outcome.byPosition[size_t(row)];
    if (!bundle)
        return noRoot;
    const BundleFacts &fact = facts.at(row);
    if (bundle->getState() == Unresolved) {
        const Bundle *root = unresolvedWay.end(bundle);
        // The walk can end at a bundle that misses nothing itself, and then no cause can be named.
        return facts.at(root->getPosition()).resolution == ResolutionFact::MissingDependency
            ? root->getPosition()
            : noRoot;
    }
    if (bundle->getState() != Resolved || ordered[size_t(row)])
        return noRoot;
    // Mirrors explain(): with a cycle present, its members and all chosen bundles outside the
    // start order share that one cause.
    if (cycle && (fact.ordering == OrderingFact::InCycle || selected[size_t(row)]))
        return rootInCycle;
    if (!selected[size_t(row)]
        || (fact.ordering != OrderingFact::RequiresUnchosen
            && fact.ordering != OrderingFact::RequiresLeftOut))
        return noRoot;
    const BundleFacts &endFact = facts.at(stuckWay.end(bundle)->getPosition());
    // An unchosen bundle at position 4 is coded as rootUnchosen - 4; rootCause() gets the 4 back
    // by subtracting the code from rootUnchosen.
    return endFact.ordering == OrderingFact::RequiresUnchosen ? rootUnchosen - endFact.cause
                                                              : noRoot;
}

// Returns a key that is equal for equal causes, and puts the wording for the reader in text. The
// kind of cause leads the key, so a missing name and an invalid manifest of the same name stay
// apart.
QString StartExplainer::rootCause(int root, QString *text) const
{
    if (root == rootInCycle) {
        *text = QStringLiteral("the Required cycle ") + firstCycle;
        return QStringLiteral("cycle");
    }
    // rootInCycle has to be ruled out first, as this test takes every code from rootUnchosen
    // downwards.
    if (root <= rootUnchosen) {
        const Bundle *missing = outcome.byPosition[size_t(rootUnchosen - root)];
        *text = QStringLiteral("%1, which version selection did not choose").arg(label(missing));
        return QStringLiteral("unchosen\n") + QString::number(missing->getPosition());
    }
    const Bundle *bundle = outcome.byPosition[size_t(root)];
    const DependencySpec &dependency = bundle->dependenciesRef().at(facts.at(root).cause);
    // Only the key is lower-cased, so dependencies that differ in letter case alone share a cause
    // while the text keeps the manifest's spelling.
    const QString name = lowerCase(dependency.name);
    const QStringList invalid = invalidManifests.value(dependency.name);
    // An invalid manifest of the wanted name comes before any installed versions. Its key carries
    // no version, so bundles asking for 1.0 and for 2.0 of that name meet in one cause, whereas
    // the missing key below keeps them apart.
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

// The names whose installed versions a missing dependency's text lists.
void StartExplainer::indexNames()
{
    for (const Bundle *bundle : outcome.run->bundles) {
        const BundleFacts &fact = facts.at(bundle->getPosition());
        if (fact.resolution == ResolutionFact::MissingDependency) {
            installedVersions.want(bundle->dependenciesRef().at(fact.cause).name);
            invalidManifests.want(bundle->dependenciesRef().at(fact.cause).name);
        }
    }
    // Both indexes want the same names, so testing one is enough; without a missing dependency the
    // pass over all manifests is saved.
    if (installedVersions.isEmpty())
        return;
    for (int i = 0; i < outcome.paths.size(); ++i) {
        const Bundle *bundle = outcome.byPosition[size_t(i)];
        if (!bundle || bundle->nameRef().isEmpty())
            continue;
        // A valid bundle contributes its version, an invalid one its file name, since that is what
        // leads the reader to the file to mend.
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
void StartExplainer::indexRecord()
{
    for (const Bundle *bundle : outcome.run->resolvedBundles) {
        if (facts.at(bundle->getPosition()).selection == SelectionFact::HigherMajorRecorded)
            recordedVersions.want(bundle->nameRef());
    }
    if (recordedVersions.isEmpty())
        return;
    for (const RecordEntry &entry : outcome.run->recordEntries) {
        // Entries are looked up only among the wanted names, so the rest of the record is passed
        // over.
        if (QStringList *wanted = recordedVersions.find(entry.name))
            wanted->append(entry.version);
    }
}

// The bundle's resolution must be MissingDependency, because only then is cause an index into its
// dependencies.
QString StartExplainer::missingDependency(const Bundle *bundle) const
{
    const DependencySpec &dependency
        = bundle->dependenciesRef().at(facts.at(bundle->getPosition()).cause);
    QString text = QStringLiteral("dependency %1 %2 found no bundle")
                       .arg(quoted(dependency.name), quoted(dependency.version));
    const QStringList installed = installedVersions.value(dependency.name);
    const QStringList invalid = invalidManifests.value(dependency.name);
    // At most five versions are listed, and the rest are dropped without a mark; the invalid
    // manifests below are cut the same way.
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

QString StartExplainer::unresolvedReason(const Bundle *bundle) const
{
    const BundleFacts &fact = facts.at(bundle->getPosition());
    if (fact.resolution == ResolutionFact::MissingDependency)
        return missingDependency(bundle);
    // No next bundle, or an end that misses nothing itself, leaves only the bare word to say.
    const Bundle *next = unresolvedWay.via(bundle);
    if (!next)
        return QStringLiteral("unresolved");
    const Bundle *root = unresolvedWay.end(bundle);
    if (facts.at(root->getPosition()).resolution != ResolutionFact::MissingDependency)
        return QStringLiteral("unresolved");
    const QString cause = QStringLiteral("whose ") + missingDependency(root);
    // If A needs B and B misses its dependency, B is both next and root, and the short form is
    // enough. If B needs C and C misses it, A's text names B, the chain from B, and what C lacks.
    if (next == root)
        return QStringLiteral("needs unresolved %1, %2").arg(label(next), cause);
    return QStringLiteral("needs unresolved %1 (through %2, %3)")
        .arg(label(next), unresolvedWay.chain(next), cause);
}

QString StartExplainer::selectionReason(const Bundle *bundle) const
{
    const BundleFacts &fact = facts.at(bundle->getPosition());
    // Either position may be negative, meaning none; a case that needs the bundle then breaks out
    // to the general text at the end.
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
        // Here cause is the group's member that stands in the way and other is its user. For a
        // group of one that member is the bundle itself, so the text says "it is".
        return QStringLiteral("refused by version selection: %1 used by %2 (%3), which is "
                              "neither chosen nor in its group")
            .arg((fact.flags & SoleMember) ? QStringLiteral("it is")
                                           : label(cause) + QStringLiteral(" of its group is"),
                 label(other), StartAnalysis::stateName(other->getState()));
    case SelectionFact::RefusedForReplaced:
        if (!cause || !other)
            break;
        // Here cause is the bundle that would be replaced, so the record flag is read from its
        // facts and not from those of the refused bundle.
        return QStringLiteral("refused by version selection: it would replace %1%2, which %3 "
                              "(outside its group) uses")
            .arg((facts.at(cause->getPosition()).flags & ChosenFromRecord)
                     ? QStringLiteral("the recorded ")
                     : QString(),
                 label(cause), label(other));
    case SelectionFact::HigherMajorRecorded:
        // indexRecord() collected versions for just the names with this selection fact, so the
        // list belongs to this case alone.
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
QString StartExplainer::stuckReason(const Bundle *bundle) const
{
    const BundleFacts &fact = facts.at(bundle->getPosition());
    if (fact.ordering != OrderingFact::RequiresUnchosen
        && fact.ordering != OrderingFact::RequiresLeftOut)
        return QStringLiteral("could not be put in start order");
    // This local end is the last bundle of the walk and hides the member of the same name, which
    // holds the early end.
    const Bundle *end = stuckWay.end(bundle);
    const BundleFacts &endFact = facts.at(end->getPosition());
    if (endFact.ordering != OrderingFact::RequiresUnchosen)
        return QStringLiteral("could not be put in start order");
    const Bundle *missing = outcome.byPosition[size_t(endFact.cause)];
    const Bundle *next = stuckWay.via(bundle);
    // With no next bundle the walk ends where it began: the bundle itself requires the unchosen
    // one.
    if (!next)
        return QStringLiteral("requires %1, which version selection did not choose")
            .arg(label(missing));
    return QStringLiteral("requires %1, which cannot start (through %2, which requires %3, which "
                          "version selection did not choose)")
        .arg(label(next), stuckWay.chain(next), label(missing));
}

// One way is shown per cycle, the one through the member found first, so a large cycle costs one
// walk.
QString StartExplainer::cycleThrough(const Bundle *bundle) const
{
    // A cause without a stored text falls back to the bundle's own label.
    return cycleTexts.value(facts.at(bundle->getPosition()).cause, label(bundle));
}

// The shortest way round from the bundle back to itself along Required links inside its cycle.
QString StartExplainer::shortestCycle(const Bundle *bundle) const
{
    const int own = facts.at(bundle->getPosition()).cause;
    // Links into other cycles, or to bundles in none, are not followed, so the path shown stays
    // within this cycle.
    const auto inOwnCycle = [&](const Bundle *other) {
        const BundleFacts &fact = facts.at(other->getPosition());
        return fact.ordering == OrderingFact::InCycle && fact.cause == own;
    };
    QHash<const Bundle *, const Bundle *> parent;
    QList<const Bundle *> queue { bundle };
    // A breadth-first search: bundles are taken in order of distance, so the first link back to
    // the start closes a shortest way. The loop runs by index because the queue grows under it.
    for (int head = 0; head < queue.size(); ++head) {
        const Bundle *current = queue.at(head);
        for (const Bundle *next : current->requiredBundlesRef()) {
            if (!inOwnCycle(next))
                continue;
            if (next == bundle) {
                QStringList path;
                // The parents are followed from the last bundle back to the start, so prepending
                // puts the labels in forward order. A bundle that requires itself skips this loop
                // and gives "A -> A".
                for (const Bundle *step = current; step != bundle; step = parent.value(step))
                    path.prepend(label(step));
                path.prepend(label(bundle));
                // Up to eight labels are shown in full. Nine become the first four, "... 2 more
                // ..." and the last three, as 9 - 7 = 2.
                if (path.size() > 8)
                    path = path.mid(0, 4)
                        + QStringList(QStringLiteral("... %1 more ...").arg(path.size() - 7))
                        + path.mid(path.size() - 3);
                path.append(label(bundle));
                return path.join(QStringLiteral(" -> "));
            }
            // The parent map doubles as the visited set. Keeping the first parent preserves the
            // shortest way and ends the search, since each bundle is queued once.
            if (!parent.contains(next)) {
                parent.insert(next, current);
                queue.append(next);
            }
        }
    }
    // Reached when no way back exists within the cycle's members; the label alone still gives the
    // text a subject.
    return label(bundle);
}
