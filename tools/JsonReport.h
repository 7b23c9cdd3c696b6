#ifndef JSONREPORT_H
#define JSONREPORT_H

#include "StartAnalysis.h"

#include <cstdio>

// What kvx plan --json and kvx run --json print.
class JsonReport
{
public:
    // The object ("bundles", "startOrder", "cycle" and, for a real start, "services"), written
    // to the file as it is made; the file is flushed.
    static void write(const StartReport &report, std::FILE *file);
};

#endif // JSONREPORT_H
