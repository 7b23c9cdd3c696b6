#ifndef SERVICEOWNERS_H
#define SERVICEOWNERS_H

#include "StartAnalysis.h"

#include <QHash>
#include <QString>

// For a real start: the bundle (index into the report's bundles) that holds each service name
// after the start, by name; names that no bundle registered are not among them.
QHash<QString, int> serviceOwners(const StartReport &report);

#endif // SERVICEOWNERS_H
