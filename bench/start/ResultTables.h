#ifndef RESULTTABLES_H
#define RESULTTABLES_H

#include "ChildProcess.h"

#include <QList>

// What the parent prints once every case has run.
namespace ResultTables {

// Times, floors, ratios and bytes per case, then each case's outcome.
void printTable(const QList<CaseResult> &results);
// Peak heap bytes per bundle held during each stage, above what was held before discovery.
void printPeaks(const QList<CaseResult> &results);
// Growth from one count to ten times as many, stage by stage.
void printGrowth(const QList<CaseResult> &results);
// How many times the starts of each case replaced the selection record file.
void printRecordWrites(const QList<CaseResult> &results);

} // namespace ResultTables

#endif // RESULTTABLES_H
