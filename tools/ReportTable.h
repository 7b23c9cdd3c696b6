#ifndef REPORTTABLE_H
#define REPORTTABLE_H

#include "StartAnalysis.h"

#include <QString>

// The terminal's picture of a start: what kvx plan and kvx run print without --json.
class ReportTable
{
public:
    // One aligned table (manifest, name, version, type, state, reason), then the start order,
    // and for a real start the services. Colour codes only when colour is true.
    static QString text(const StartReport &report, bool colour);
};

#endif // REPORTTABLE_H
