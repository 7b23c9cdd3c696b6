#include "StartProcess.h"

#include "FileAccess.h"
#include "FileWriting.h"
#include "ProcessEnd.h"
#include "RecordFile.h"

#include <QCoreApplication>

namespace {

// The start's process's own: the board's path, and the board once the start has made it. It
// stays for the life of the process, reachable: a bundle may exit the process at any moment.
struct Child
{
    QString boardPath;
    ProgressBoard *board = nullptr;
};

Child *child()
{
    static Child *state = new Child;
    return state;
}

} // namespace

QString StartProcess::childArgument()
{
    return QStringLiteral("--start-child");
}

void StartProcess::enterChild(const QString &boardPath)
{
    child()->boardPath = boardPath;
    endCrashesQuietly();
}

void StartProcess::leaveChild()
{
    if (child()->board)
        child()->board->markReported();
}

bool StartProcess::inChild()
{
    return !child()->boardPath.isEmpty();
}

ProgressBoard *StartProcess::childBoard(int manifests)
{
    Child *state = child();
    if (state->boardPath.isEmpty())
        return nullptr;
    if (!state->board) {
        ProgressBoard *board = new ProgressBoard;
        if (!board->create(state->boardPath, manifests)) {
            delete board;
            return nullptr;
        }
        state->board = board;
    }
    return state->board;
}

StartProcess::StartProcess() = default;

StartProcess::~StartProcess()
{
    // A start that is left behind goes with kvx.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
    }
}

bool StartProcess::begin(const QStringList &arguments, const QString &recordPath)
{
    if (!folder.isValid()) {
        failure = QStringLiteral("cannot make a temporary folder for the start's process");
        return false;
    }
    boardPath = folder.filePath(QStringLiteral("board"));
    // Made here, empty, by the one writer: the start's process only opens the file it finds.
    if (!FileAccess::writeFile(boardPath, QByteArray()).written()) {
        failure = QStringLiteral("cannot make the start's progress file in %1").arg(folder.path());
        return false;
    }
    // The start rewrites the record as soon as it has chosen: to explain a start that ended
    // early, kvx reads what that start read, a copy made before it began. Only a regular file is
    // copied, and at most as much of it as any start reads of a record without knowing its
    // bundles; anything else reads as no record, there as here.
    if (!recordPath.isEmpty()) {
        recordCopy = folder.filePath(QStringLiteral("record"));
        QByteArray record;
        if (FileAccess::readRegularFile(recordPath, RecordFile::recordBound(0), record)
                == FileAccess::ReadOutcome::Read
            && !FileAccess::writeFile(recordCopy, record).written()) {
            failure = QStringLiteral("cannot copy the record into %1").arg(folder.path());
            return false;
        }
    }
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(QStringList { childArgument(), boardPath } + arguments);
    // Its output is kvx's: it prints the report itself, and what bundles print goes where it
    // would go in kvx.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted(-1)) {
        failure
            = QStringLiteral("cannot start a process for the start: %1").arg(process.errorString());
        return false;
    }
    process.closeWriteChannel();
    return true;
}

StartProcess::End StartProcess::finish()
{
    process.waitForFinished(-1);
    End end;
    end.crashed = process.exitStatus() == QProcess::CrashExit;
    end.exitCode = process.exitCode();
    end.how = processEndText(end.crashed, end.exitCode);
    end.board = ProgressBoard::read(boardPath);
    return end;
}
