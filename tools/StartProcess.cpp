#include "StartProcess.h"

#include "BundleManager.h"
#include "Discovery.h"
#include "ProcessEnd.h"
#include "ServiceRegistration.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define kvxDup2 _dup2
#define kvxFileno _fileno
#else
#include <unistd.h>
#define kvxDup2 dup2
#define kvxFileno fileno
#endif

namespace {

// The start's host role, as in any host: kept for the life of the process, since activators and
// services may point into it.
struct ChildHost
{
    SharedObjectMap sharedMap;
    ServiceRegistration registry;
    BundleManager manager { &registry, &sharedMap };
};

} // namespace

QString StartProcess::childArgument()
{
    return QStringLiteral("--start-child");
}

int StartProcess::child(const QStringList &arguments)
{
    // BOARD RECORD FOLDER...
    if (arguments.size() < 2)
        return 2;
    // What bundles print goes to standard error: kvx's standard output holds only its report.
    std::fflush(stdout);
    kvxDup2(kvxFileno(stderr), kvxFileno(stdout));

    const Discovery discovery = StartStage::discover(arguments.mid(2));
    // Both stay for the life of the process, reachable: a bundle may exit it at any moment.
    static ProgressBoard *board = new ProgressBoard;
    if (!board->create(arguments.at(0), discovery.manifestPaths.size()))
        return 70;
    static ChildHost *host = new ChildHost;
    StartOptions options;
    options.observer = board;
    host->manager.start(discovery.manifestPaths, arguments.at(1), {}, options);
    if (!board->finish(host->manager, host->registry))
        return 70;
    std::fflush(nullptr);
    return 0;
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

bool StartProcess::begin(const QStringList &folders, const QString &recordPath)
{
    if (!folder.isValid()) {
        failure = QStringLiteral("cannot make a temporary folder for the start's process");
        return false;
    }
    boardPath = folder.filePath(QStringLiteral("board"));
    // The start rewrites the record as soon as it has chosen, while kvx's own reading of the same
    // start may not have read it yet: kvx reads what the start read, a copy made before it
    // began. Only a regular file is copied; anything else reads as no record, there as here.
    if (!recordPath.isEmpty()) {
        recordCopy = folder.filePath(QStringLiteral("record"));
        if (QFileInfo(recordPath).isFile())
            QFile::copy(recordPath, recordCopy);
    }
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(QStringList { childArgument(), boardPath, recordPath } + folders);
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
