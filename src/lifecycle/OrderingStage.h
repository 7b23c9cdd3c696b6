#ifndef ORDERINGSTAGE_H
#define ORDERINGSTAGE_H

#include "StartFacts.h"

#include <QList>

class Bundle;

struct StartOrder
{
    QList<Bundle *> order; // empty when there is a cycle
    bool cycle = false; // the Required links among the resolved bundles form a cycle
};

namespace StartStage {
StartOrder order(const QList<Bundle *> &resolved, const QList<Bundle *> &chosen, StartFacts *facts);
} // namespace StartStage

#endif // ORDERINGSTAGE_H
