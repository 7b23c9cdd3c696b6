#ifndef EARLYEND_H
#define EARLYEND_H

#include "ForeignCalls.h"
#include "StartOutcome.h"
#include "StartProcess.h"

#include <QString>

// A real start whose process ended before the start did: what its board told, put on kvx's own
// dry run of the same start, and the end in words.
namespace EarlyEnd {
// "load", "getbundle", "initialize" or "start".
QString callName(ForeignCall call);
// The call of a bundle's that was running when a start's process ended, in words.
QString runningCall(const StartEnd &end, const Bundle *bundle);
// Puts what the start's process told on the dry run: the states activation left, the crashed
// bundle's as the framework had it when its code ran, and in end where and how the start ended
// when it did not run to its end. The activation facts the board told go into the dry run's
// own start (StartOptions::activatedElsewhere).
void applyBoard(const ProgressBoard::Reading &board, const StartProcess::End &processEnd,
                StartOutcome &outcome, StartEnd &end);
// Why the board cannot explain the start: it told nothing, or of another installation than the
// one found now (manifests: how many kvx found); empty when it can.
QString boardError(const ProgressBoard::Reading &board, const StartProcess::End &processEnd,
                   int manifests);
// The end in one sentence, once the report names the bundles.
QString endText(const StartEnd &end, const StartReport &report, const StartOutcome &outcome);
} // namespace EarlyEnd

#endif // EARLYEND_H
