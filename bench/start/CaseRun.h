#ifndef CASERUN_H
#define CASERUN_H

#include "InstallationWriter.h"

#include <QString>
#include <QtGlobal>

// One case of the benchmark: a shape of installation, the number of bundles and how the table
// names it.
struct CaseSpec
{
    QString label;
    InstallationShape shape;
    qint64 count;
};

// How the child process runs its case.
struct CaseOptions
{
    QString root; // the installation's folder; empty: a temporary one
    bool keep = false; // leave a temporary folder in place
    bool reuse = false; // start on the installation already in root
    bool cold = false; // drop the page cache before the floor walk and before the start
    bool keepRecord = false; // start on the record the last start wrote, not the previous one
    bool floor = true; // measure the floor at all
    bool floorCheck = true; // hold the floor's walk against the start's afterwards
};

// The shape named on the command line; false for a name that is none.
bool parseShape(const QString &text, InstallationShape &shape);

// Runs the case in this process: prints progress lines and a final RESULT line of key=value
// pairs, and returns the process's exit code.
int runCase(const CaseSpec &spec, const CaseOptions &options);

#endif // CASERUN_H
