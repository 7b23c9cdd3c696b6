#ifndef STARTDESCRIPTION_H
#define STARTDESCRIPTION_H

#include "Discovery.h"
#include "StartAnalysis.h"
#include "StartOutcome.h"

namespace StartDescription {
// The report of one start from what it left: a row per manifest with its reason, the start
// order, the root causes and the warnings. ran: a real start; record: what became of the record
// file in a real start.
StartReport describe(const StartOutcome &outcome, const QVector<SkippedEntry> &skipped,
                     const QStringList &folders, const QString &recordPath, bool ran,
                     RecordOutcome record);
// A real start's report, once described: who registered what, and the refused registrations as
// warnings.
void addServices(StartReport &report, const StartOutcome &outcome);
} // namespace StartDescription

#endif // STARTDESCRIPTION_H
