#ifndef ROOTCAUSES_H
#define ROOTCAUSES_H

#include "StartAnalysis.h"

class StartExplainer;

namespace RootCauses {
// Puts into the report the causes that keep its bundles from starting, the one that keeps the
// most first, and gives each row that has one the index of its cause.
void collect(const StartExplainer &explainer, StartReport &report);
} // namespace RootCauses

#endif // ROOTCAUSES_H
