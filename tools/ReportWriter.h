#ifndef REPORTWRITER_H
#define REPORTWRITER_H

#include "StartAnalysis.h"

#include <QHash>
#include <QString>

#include <cstdio>

// Turns a StartReport into the tool's three output forms.
class ReportWriter
{
public:
    // One aligned table (manifest, name, version, type, state, reason), then the start order,
    // and for a real start the services. Colour codes only when colour is true.
    static QString table(const StartReport &report, bool colour);
    // The --json object ("bundles", "startOrder", "cycle" and, for a real start, "services"),
    // written to the file as it is made; the file is flushed.
    static void writeJson(const StartReport &report, std::FILE *file);
    // Graphviz DOT: one node per manifest, filled by state; Required links solid, Optional
    // dashed; bundles chosen to start outlined.
    static QString dot(const StartReport &report);
    // For a real start: the bundle (index into the report's bundles) that holds each service
    // name after the start, by name; names that no bundle registered are not among them.
    static QHash<QString, int> serviceOwners(const StartReport &report);
};

#endif // REPORTWRITER_H
