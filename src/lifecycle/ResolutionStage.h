#ifndef RESOLUTIONSTAGE_H
#define RESOLUTIONSTAGE_H

#include "StartFacts.h"

#include <QList>

class Bundle;

namespace StartStage {
// Links the bundles' dependencies and sets Resolved or Unresolved; returns the resolved bundles
// in list order. The bundles must carry no links yet and stand in the list once each: each start
// reads bundles of its own.
QList<Bundle *> resolve(const QList<Bundle *> &bundles, StartFacts *facts);
} // namespace StartStage

#endif // RESOLUTIONSTAGE_H
