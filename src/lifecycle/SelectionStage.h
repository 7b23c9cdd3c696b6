#ifndef SELECTIONSTAGE_H
#define SELECTIONSTAGE_H

#include "StartFacts.h"
#include "VersionSelector.h"

#include <QList>
#include <QString>

class Bundle;

struct SelectionOptions
{
    bool writeRecord = true; // false: a dry run, which only reads the record
    bool keepRecordEntries = false; // the entries read, for whoever explains the selection
    const FileAccess::WriteObserver *recordObserver = nullptr; // told of the record's write
    RecordReadAhead *recordAhead = nullptr; // the record read ahead of the selection, if any
};

struct Selection
{
    QList<Bundle *> chosen;
    RecordOutcome record = RecordOutcome::NoRecord;
    QList<RecordEntry> recordEntries; // only when asked for
};

namespace StartStage {
Selection selectVersions(const QList<Bundle *> &resolved, const QString &recordPath,
                         const SelectionOptions &options, StartFacts *facts);
} // namespace StartStage

#endif // SELECTIONSTAGE_H
