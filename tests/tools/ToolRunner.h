#ifndef TOOLRUNNER_H
#define TOOLRUNNER_H

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

struct ToolResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program with the arguments, feeding input on standard input, in the folder when one is
// given, without the caller's logging rules; exit code -1 when it does not start or does not end
// normally.
// extra: NAME=VALUE settings added to the environment.
ToolResult runProgram(const QString &program, const QStringList &arguments,
                      const QByteArray &input = QByteArray(), const QString &folder = QString(),
                      const QStringList &extra = QStringList());
// Runs the built kvx that way.
ToolResult runKvx(const QStringList &arguments, const QByteArray &input = QByteArray());
// Runs the built kvx on an installation whose bundles crash the start on purpose: in a sanitizer
// build the sanitizers are told to leave those signals to the system, which ends the process
// as it would without them, instead of reporting them as faults of the build.
ToolResult runKvxOnCrashingBundles(const QStringList &arguments);
// The --json object of a run, or an empty object when the output is not one.
QJsonObject jsonOf(const ToolResult &result);

// A manifest whose "LoadDLL" names a real library, copied next to it, so that it loads.
// kind: "onlyLoad" (the tiny library) or "initialize" (the bundle publishing "tool-test").
QByteArray realManifest(const QString &name, const QString &version, const QString &type,
                        const QList<QStringList> &dependencies = {});
// Copies the library that realManifest names into the folder.
void installLibraries(const QString &folder);

#endif // TOOLRUNNER_H
