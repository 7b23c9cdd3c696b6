#ifndef STARTPROCESS_H
#define STARTPROCESS_H

#include "ProgressBoard.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real start for kvx, run in a process of its own: kvx running itself on the same command
// line, so that whatever a bundle does there (a crash, an abort, an exit) ends that process and
// not kvx. That process runs the command as kvx would have and prints its output itself; on the
// way it tells its progress on a ProgressBoard in a folder that kvx made for itself alone (and
// removes with it), which kvx reads once the process has ended, to explain a start that ended
// early.
class StartProcess
{
public:
    // The first argument that makes kvx the start's process; the board's path follows it, then
    // the command line to run.
    static QString childArgument();
    // The start's side: main() enters it before it runs the command line, and leaves it once the
    // command has printed everything.
    static void enterChild(const QString &boardPath);
    static void leaveChild();
    static bool inChild();
    // The board of the start's process, made for a start of that many manifests; null outside
    // the start's process or when it cannot be made.
    static ProgressBoard *childBoard(int manifests);

    // kvx's side.
    StartProcess();
    ~StartProcess();
    StartProcess(const StartProcess &) = delete;
    StartProcess &operator=(const StartProcess &) = delete;

    // Starts the process on the command line (without the program) whose start names the
    // record file; false, with the reason in error(), when it cannot be started.
    bool begin(const QStringList &arguments, const QString &recordPath);
    QString error() const { return failure; }
    // The record file as the start's process read it, for explaining a start that ended early:
    // a copy taken before that process could rewrite the record (an empty text when no record
    // is named).
    QString recordAsRead() const { return recordCopy; }

    struct End
    {
        bool crashed = false; // ended by a signal or an exception, the code in exitCode
        int exitCode = 0;
        QString how; // the two in words
        ProgressBoard::Reading board;
    };
    // Waits for the process to end and reads what it told.
    End finish();

private:
    QTemporaryDir folder;
    QProcess process;
    QString boardPath;
    QString recordCopy;
    QString failure;
};

#endif // STARTPROCESS_H
