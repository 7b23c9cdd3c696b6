#ifndef PREDICTIONSTAGE_H
#define PREDICTIONSTAGE_H

#include "LibraryLoadCache.h"

#include <QList>
#include <QVector>

class Bundle;

namespace StartStage {
// What activation of the ordered bundles would meet, told without loading anything: for each
// bundle whose library the files show would not load (missing, not a library for this system,
// built for another Qt, a library it needs nowhere the loader looks) or, for an "initialize"
// bundle, would export no "getbundle". For a dry run; a start never asks.
QVector<LoadPrediction> predict(const QList<Bundle *> &order);
} // namespace StartStage

#endif // PREDICTIONSTAGE_H
