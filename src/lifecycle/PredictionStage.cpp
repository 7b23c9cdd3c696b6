#include "PredictionStage.h"

#include "Bundle.h"
#include "LibraryLoadCache.h"
#include "LibraryLocator.h"

namespace StartStage {

QVector<LoadPrediction> predict(const QList<Bundle *> &order)
{
    // The files are looked for as loading looks for them, each once; the loader's search path is
    // read once for them all.
    LibraryLoadCache cache;
    const LibraryVerdict::SearchPath search = LibraryVerdict::loaderSearchPath();
    QVector<LoadPrediction> predictions;
    for (const Bundle *bundle : order) {
        const QStringList libraries = bundle->getLibraries();
        const QString manifestPath = bundle->getManifestPath();
        const bool initialize = bundle->getType() == Initialize;
        // An "initialize" bundle loads its first library only; loading stops at the first
        // library that fails.
        const int loaded = initialize ? qMin(1, int(libraries.size())) : int(libraries.size());
        for (int i = 0; i < loaded; ++i) {
            LoadPrediction prediction;
            if (!LibraryLocator::predictLibrary(manifestPath, libraries.at(i), cache, initialize,
                                                search, prediction))
                continue;
            prediction.position = bundle->getPosition();
            prediction.library = i;
            predictions.append(prediction);
            break;
        }
    }
    return predictions;
}

} // namespace StartStage
