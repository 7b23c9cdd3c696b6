/*
 * Runs one benchmark case in a separate process, so that a crash or a hang ends only that case.
 * The child's output is polled every 200 ms and cut into lines: BEGIN lines name the phase it is
 * in, the RESULT line carries the measured pairs, and other lines are echoed. The phase begun last
 * goes into the failure text.
 */
#include "ChildProcess.h"

#include "BenchText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

using BenchText::say;

CaseResult runChild(const CaseSpec &spec, const QString &shapeName, int timeoutSeconds,
                    const QStringList &extra, const QStringList &launcher)
{
    CaseResult outcome;
    outcome.spec = spec;
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments { QStringLiteral("--case"),  shapeName,
                            QStringLiteral("--count"), QString::number(spec.count),
                            QStringLiteral("--label"), spec.label };
    arguments += extra;
    if (launcher.isEmpty()) {
        child.start(QCoreApplication::applicationFilePath(), arguments);
    } else {
        // The launcher receives this program's path as an argument of its own, so taskset -c 0,1
        // is followed by this program, --case and the rest.
        arguments.prepend(QCoreApplication::applicationFilePath());
        child.start(launcher.first(), launcher.mid(1) + arguments);
    }
    QString lastBegun;
    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    bool finished = false;
    while (!finished) {
        finished = child.waitForFinished(200);
        // Read after the wait: in the last round this picks up what the child wrote just before it
        // exited.
        pending += child.readAll();
        int newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(pending.left(newline));
            pending.remove(0, newline + 1);
            if (line.startsWith(QLatin1String("RESULT "))) {
                const QStringList pairs = line.mid(7).split(QLatin1Char(' '));
                for (const QString &pair : pairs)
                    outcome.values.insert(pair.section(QLatin1Char('='), 0, 0),
                                          pair.section(QLatin1Char('='), 1));
                continue;
            }
            if (line.startsWith(QLatin1String("BEGIN "))) {
                lastBegun = line.mid(6);
                continue;
            }
            say(QStringLiteral("  ") + line);
        }
        if (!finished && clock.elapsed() > qint64(timeoutSeconds) * 1000) {
            child.kill();
            child.waitForFinished(-1);
            outcome.failure
                = QStringLiteral("timed out after %1 s in %2").arg(timeoutSeconds).arg(lastBegun);
            return outcome;
        }
    }
    // An exit code of 0 without a RESULT line counts as a failure too. Without a BEGIN line the
    // child is taken to have stopped during generation.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0
        || outcome.values.isEmpty())
        outcome.failure = QStringLiteral("crashed or failed (exit %1) in %2")
                              .arg(child.exitCode())
                              .arg(lastBegun.isEmpty() ? QStringLiteral("generation") : lastBegun);
    return outcome;
}
