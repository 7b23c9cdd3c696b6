#ifndef PROGRESSBOARD_H
#define PROGRESSBOARD_H

#include "ForeignCalls.h"
#include "StartFacts.h"
#include "VersionSelector.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

struct StartRun;
class ServiceRegistration;

// What the process that runs a real start for kvx tells the kvx that started it, through a file
// of kvx's that the start's process maps: as the start goes, the call into bundle code being
// made, each bundle's state once activation is done with it, and what activation records (the
// libraries that did not load, the calls that threw, the registrations), all written by plain
// stores into the mapping, so that they are there whatever ends the process; once the start is
// over, its start order, the record's outcome and the registry's names.
//
// Both ends are the same kvx, so the layout is this build's own; the reader checks its marker.
class ProgressBoard : public ActivationObserver
{
public:
    ProgressBoard() = default;
    ~ProgressBoard() override;
    ProgressBoard(const ProgressBoard &) = delete;
    ProgressBoard &operator=(const ProgressBoard &) = delete;

    // The start's side. Makes the file at the path the board of a start of that many manifests;
    // false when it cannot be made and mapped.
    bool create(const QString &path, int manifests);
    // Once the start has run: what the tool explains besides what it was told on the way.
    bool finish(const StartRun &run, const ServiceRegistration &registry);
    // Once the report is printed whole.
    void markReported();

    void calling(const CallSite &site) override;
    void returned(const CallSite &site) override;
    void notLoaded(const CallSite &site, const QString &error) override;
    void threw(const CallFailure &failure) override;
    void registration(const QString &name, RegistryEvent event, const CallSite *site) override;
    void settled(qint32 position, BundleState state, bool activator) override;

    // What a board says, as the tool's side reads it.
    struct Reading
    {
        bool valid = false; // a board of this build with its header whole
        bool finished = false; // the start ran to its end
        bool reported = false; // and its process printed its report whole
        int manifests = 0;
        bool inCall = false; // a call into bundle code was being made
        CallSite call; // the last call made
        // Per position: the state activation left, or -1 where it was not done with the bundle.
        QVector<qint32> states;
        QVector<char> activators; // per position: 1 where the bundle has an activator
        Activation activation; // as far as the start came
        // Only when finished:
        QVector<qint32> order;
        RecordOutcome record = RecordOutcome::NoRecord;
        QStringList services; // the registry's names after the start, ascending
    };
    static Reading read(const QString &path);

private:
    // Appends an entry to the log and then counts it in: an entry cut off by the end of the
    // process is never read.
    void append(const QByteArray &entry);
    bool grow(qint64 size);

    QFile file;
    uchar *map = nullptr;
    qint64 mapped = 0;
    int manifests = 0;
};

#endif // PROGRESSBOARD_H
