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

// Runs the built kvx with the arguments, feeding input on standard input.
ToolResult runKvx(const QStringList &arguments, const QByteArray &input = QByteArray());
// The --json object of a run, or an empty object when the output is not one.
QJsonObject jsonOf(const ToolResult &result);

// A manifest whose "LoadDLL" names a real library, copied next to it, so that it loads.
// kind: "onlyLoad" (the tiny library) or "initialize" (the bundle publishing "tool-test").
QByteArray realManifest(const QString &name, const QString &version, const QString &type,
                        const QList<QStringList> &dependencies = {});
// Copies the library that realManifest names into the folder.
void installLibraries(const QString &folder);

#endif // TOOLRUNNER_H
