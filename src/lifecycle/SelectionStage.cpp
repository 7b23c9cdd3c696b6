/*
 * Runs version selection once over the resolved bundles, with a VersionSelector set up for this
 * call alone, and packs its results into a Selection.
 */
#include "SelectionStage.h"

#include "VersionSelector.h"

namespace StartStage {

Selection selectVersions(const QList<Bundle *> &resolved, const QString &recordPath,
                         const SelectionOptions &options, StartFacts *facts)
{
    VersionSelector selector(recordPath);
    selector.setFacts(facts);
    selector.setWritesRecord(options.writeRecord);
    selector.setKeepsRecordEntries(options.keepRecordEntries);
    selector.setRecordObserver(options.recordObserver);
    selector.setRecordAhead(options.recordAhead);
    Selection result;
    result.chosen = selector.selectBundles(resolved);
    // Valid only after selectBundles, which sets the outcome as it saves the choice.
    result.record = selector.getRecordOutcome();
    result.recordEntries = selector.takeRecordEntries();
    return result;
}

} // namespace StartStage
