/*
 * Turns what one start left behind into the rows, order, causes and warnings of a StartReport.
 * describe() makes one row for each manifest path, has a StartExplainer word the reason, and then
 * passes explainer or outcome to the collectors of root causes and warnings. Bundles are referred
 * to by position, which is also the index of their row, with -1 for none. addServices() is a
 * second step on a report already described: it replays the registry events in order and adds to
 * the same list of warnings.
 */
#include "StartDescription.h"

#include "BundleWarnings.h"
#include "RootCauses.h"
#include "StartExplainer.h"

#include <QHash>

using StartText::quoted;

namespace {

// A null bundle still yields a row, holding only the path, so that row indexes keep matching
// positions.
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
        // With three dependencies and two links, the first two get the positions of the linked
        // bundles and the third gets -1.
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

// Who registered each service, and who held a name that was refused: the registrations and
// removals replayed in the order they were made.
QVector<ServiceRow> registrationsOf(const StartFacts &facts, const StartOutcome &outcome)
{
    // A position counts only where a bundle stands: a negative one, one past the end and one with
    // an empty slot all become -1.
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
            // The holder is whoever has the name at this point of the replay. If row 2 registered
            // it and row 5 is refused, row 5 gets holder 2, even when row 2 gives the name up
            // later.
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

} // namespace

StartReport StartDescription::describe(const StartOutcome &outcome,
                                       const QVector<SkippedEntry> &skipped,
                                       const QStringList &folders, const QString &recordPath,
                                       bool ran, RecordOutcome record)
{
    StartReport report;
    report.ran = ran;
    const StartExplainer explainer(outcome);
    const StartFacts &facts = outcome.run->facts;
    report.bundles.reserve(outcome.paths.size());
    for (int i = 0; i < outcome.paths.size(); ++i) {
        BundleRow row = describeRow(outcome.paths.at(i), outcome.byPosition[size_t(i)]);
        // For an invalid manifest this also stores the checker's warnings in the explainer, so
        // every row is explained before the loop below asks for them.
        row.reason = explainer.explain(i, &row.problem);
        // A row beyond the recorded facts counts as outside any cycle instead of being read out of
        // range.
        row.inCycle = i < facts.size() && facts.at(i).ordering == OrderingFact::InCycle;
        report.bundles.append(std::move(row));
    }
    for (int i = 0; i < facts.size(); ++i) {
        if (facts.at(i).flags & Chosen)
            report.selected.append(i);
    }
    report.startOrder = positionsOf(outcome.run->startList);
    report.cycle = outcome.run->requiredCycle;
    report.cycleText = explainer.getFirstCycle();
    RootCauses::collect(explainer, report);
    for (const SkippedEntry &entry : skipped)
        report.warnings.append(StartAnalysis::skippedText(entry));

    const BundleWarnings::Findings warnings
        = BundleWarnings::collect(*outcome.run, outcome.paths, outcome.byPosition, folders);
    for (int i = 0; i < report.bundles.size(); ++i) {
        QStringList &rowWarnings = report.bundles[i].warnings;
        rowWarnings = explainer.invalidWarnings(i);
        // The findings must hold an entry for every row, since at() does not allow an index out of
        // range.
        rowWarnings += warnings.byPosition.at(i);
    }
    report.warnings += warnings.installation;
    // The flag and the warning go together, and a plan gets neither, whatever value it passes for
    // record.
    if (ran && record == RecordOutcome::NotWritten) {
        report.recordNotWritten = true;
        report.warnings.append(
            QStringLiteral("%1: the record file could not be written").arg(recordPath));
    }
    return report;
}

// The registrations are replaced but the warnings appended, so a second call on the same report
// would list each refusal twice.
void StartDescription::addServices(StartReport &report, const StartOutcome &outcome)
{
    report.registrations = registrationsOf(outcome.run->facts, outcome);
    // The const view keeps the loop from detaching, and so copying, a shared vector.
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
