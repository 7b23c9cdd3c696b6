/*
 * Merges what a start's process left on its progress board into the outcome of a dry run.
 * boardError tells whether the board fits the installation, which matters because applyBoard
 * matches bundles by position alone. applyBoard fills the StartEnd when the board is unfinished,
 * and endText words it through runningCall, which compares the same strings that callName
 * produced.
 */
#include "EarlyEnd.h"

QString EarlyEnd::callName(ForeignCall call)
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
    // Reached only by a value outside the enumerators above.
    return QString();
}

QString EarlyEnd::runningCall(const StartEnd &end, const Bundle *bundle)
{
    if (end.call == QLatin1String("load"))
        return QStringLiteral("the load of its library %1")
            .arg(StartText::quoted(bundle ? bundle->getLibraries().value(end.library) : QString()));
    if (end.call == QLatin1String("getbundle"))
        return QStringLiteral("its \"getbundle\"");
    return QStringLiteral("its activator's %1").arg(end.call);
}

void EarlyEnd::applyBoard(const ProgressBoard::Reading &board, const StartProcess::End &processEnd,
                          StartOutcome &outcome, StartEnd &end)
{
    outcome.activators = board.activators;
    // Stops at the shorter of the two lists. A negative state or a null bundle is skipped, which
    // leaves the dry run's own state in place.
    for (int i = 0; i < board.states.size() && size_t(i) < outcome.byPosition.size(); ++i) {
        Bundle *bundle = outcome.byPosition[size_t(i)];
        if (bundle && board.states.at(i) >= 0)
            bundle->setState(BundleState(board.states.at(i)));
    }
    if (board.finished)
        return;
    end.early = true;
    end.how = processEnd.how;
    const qint32 running = board.call.position;
    // The position comes from another process, so its range and the bundle behind it are checked
    // before it is used as an index.
    if (board.inCall && running >= 0 && size_t(running) < outcome.byPosition.size()
        && outcome.byPosition[size_t(running)]) {
        end.bundle = running;
        end.call = callName(board.call.call);
        end.library = board.call.call == ForeignCall::Load ? board.call.library : -1;
        // Runs after the loop above, so it overrides the state copied there: a process that ended
        // inside "start" leaves its bundle Initialized, one that ended in any other call leaves it
        // Loading.
        outcome.byPosition[size_t(end.bundle)]->setState(
            board.call.call == ForeignCall::Start ? Initialized : Loading);
    }
}

QString EarlyEnd::boardError(const ProgressBoard::Reading &board,
                             const StartProcess::End &processEnd, int manifests)
{
    if (!board.valid)
        return QStringLiteral("the start's process ended before it told anything (%1)")
            .arg(processEnd.how);
    if (board.manifests != manifests)
        return QStringLiteral("the installation changed while the start ran: it found %1 "
                              "manifests, kvx %2")
            .arg(board.manifests)
            .arg(manifests);
    return QString();
}

QString EarlyEnd::endText(const StartEnd &end, const StartReport &report,
                          const StartOutcome &outcome)
{
    // The index below is not checked again; it relies on applyBoard, which sets a bundle only
    // after checking its position.
    if (end.bundle >= 0)
        return QStringLiteral("the start ended in %1, in %2: %3; the states are those known until "
                              "then")
            .arg(report.label(end.bundle), runningCall(end, outcome.byPosition[size_t(end.bundle)]),
                 end.how);
    return QStringLiteral("the start ended outside any bundle's code: %1; the states are those "
                          "known until then")
        .arg(end.how);
}
