/*
 * Replays the registrations in order, so a later removal drops the name again; other outcomes
 * leave the holder unchanged.
 */
#include "ServiceOwners.h"

QHash<QString, int> serviceOwners(const StartReport &report)
{
    QHash<QString, int> owners;
    for (const ServiceRow &row : report.registrations) {
        if (row.outcome == RegistryEvent::Registered)
            owners.insert(row.name, row.bundle);
        else if (row.outcome == RegistryEvent::Unregistered)
            owners.remove(row.name);
    }
    return owners;
}
