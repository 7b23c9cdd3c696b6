#ifndef STARTPROCESS_H
#define STARTPROCESS_H

#include "ProgressBoard.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real start for kvx, run in a process of its own (kvx running itself), so that whatever a
// bundle does there (a crash, an abort, an exit) ends that process and not kvx. The process
// tells its progress on a ProgressBoard in a folder of kvx's, which kvx reads once it has ended.
class StartProcess
{
public:
    // The first argument that makes kvx the start's process rather than a command.
    static QString childArgument();
    // The start's side: runs the start that the arguments after childArgument() name, telling
    // the board as it goes. Returns the process's exit code.
    static int child(const QStringList &arguments);

    // kvx's side.
    StartProcess();
    ~StartProcess();
    StartProcess(const StartProcess &) = delete;
    StartProcess &operator=(const StartProcess &) = delete;

    // Starts the process for a start over the folders with the record file; false, with the
    // reason in error(), when it cannot be started.
    bool begin(const QStringList &folders, const QString &recordPath);
    QString error() const { return failure; }
    // The record file as the start's process reads it, for a dry run of the same start that kvx
    // makes meanwhile: a copy taken before that process could rewrite the record (an empty text
    // when no record is named).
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
