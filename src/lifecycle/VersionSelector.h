#ifndef VERSIONSELECTOR_H
#define VERSIONSELECTOR_H

#include "RecordFile.h"

#include <QList>
#include <QString>

class Bundle;
class RecordReadAhead;
class StartFacts;

// What became of the selection record file in one selection.
enum class RecordOutcome : quint8 {
    NoRecord = 0, // no path given
    Written,
    ReadOnly, // a dry run: read, never written
    NotRegularFile, // the path names a device or another special file: left alone on purpose
    NotWritten // a folder stands at the path, its folder is missing, or writing failed
};

// Chooses which of the resolved bundles start when several versions of a name are installed,
// guided by the selection record file, which it rewrites with the choice. One selector serves one
// selection. It points to bundles it does not own and changes no bundle's state.
class VersionSelector
{
public:
    // An empty path means there is no record: nothing is read and nothing is written.
    explicit VersionSelector(const QString &recordPath);
    ~VersionSelector();

    VersionSelector(const VersionSelector &) = delete;
    VersionSelector &operator=(const VersionSelector &) = delete;

    // The whole selection, record read and write included, run once on a new selector. Returns
    // the chosen bundles: the resolved bundles unchanged when no name occurs twice among them,
    // otherwise the bundles chosen from the record followed by the accepted candidate groups.
    QList<Bundle *> selectBundles(const QList<Bundle *> &resolved);

    // Never fails: a missing, unreadable or malformed file gives an empty list, and an element
    // with missing or non-string members gives an entry with empty texts.
    QList<RecordEntry> readRecord(const QString &path) const;
    // Replaces the file at the path with one element per bundle, in list order. The old file is
    // replaced only once the new one is completely written; any failure leaves it as it was.
    // An empty path, a missing folder or a directory at the path writes nothing.
    void writeRecord(const QString &path, const QList<Bundle *> &bundles) const;

    // Where selectBundles records why it chose or left out each bundle; none by default.
    void setFacts(StartFacts *facts);
    // False: selectBundles reads the record and never writes it (a dry run).
    void setWritesRecord(bool writes);
    // True: selectBundles keeps the entries it read, for takeRecordEntries.
    void setKeepsRecordEntries(bool keeps);
    // The record being read ahead of the selection (not owned), which selectBundles then takes
    // instead of reading the record itself, if it reads the same path the same way.
    void setRecordAhead(RecordReadAhead *reading);

    // Told of selectBundles' write of the record (not owned); none by default.
    void setRecordObserver(const FileAccess::WriteObserver *observer);
    RecordOutcome getRecordOutcome() const;
    QList<RecordEntry> takeRecordEntries();

    QString getRecordPath() const;

private:
    // Writes the record for selectBundles, as its settings say, and notes the outcome.
    template<typename Name, typename Version>
    void saveChoice(int count, Name name, Version version);

    QString recordPath;
    StartFacts *facts = nullptr;
    bool writesRecord = true;
    bool keepsRecordEntries = false;
    const FileAccess::WriteObserver *recordObserver = nullptr;
    RecordReadAhead *recordAhead = nullptr;
    RecordOutcome recordOutcome = RecordOutcome::NoRecord;
    QList<RecordEntry> keptEntries;
};

#endif // VERSIONSELECTOR_H
