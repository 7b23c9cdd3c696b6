#include "ToolRunner.h"

#include "TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

ToolResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                      const QString &folder)
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted(30000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

ToolResult runKvx(const QStringList &arguments, const QByteArray &input)
{
    return runProgram(QStringLiteral(KVX_TOOL_PATH), arguments, input);
}

QJsonObject jsonOf(const ToolResult &result)
{
    return QJsonDocument::fromJson(result.out).object();
}

QByteArray realManifest(const QString &name, const QString &version, const QString &type,
                        const QList<QStringList> &dependencies)
{
    const QString library = type.toLower() == QLatin1String("initialize")
        ? QFileInfo(QStringLiteral(KVX_TOOL_TEST_BUNDLE)).fileName()
        : QFileInfo(QStringLiteral(KVX_TOOL_TEST_LIBRARY)).fileName();
    return manifestJson(name, version, type, { library }, dependencies);
}

void installLibraries(const QString &folder)
{
    for (const QString &library :
         { QStringLiteral(KVX_TOOL_TEST_BUNDLE), QStringLiteral(KVX_TOOL_TEST_LIBRARY) }) {
        const QString target = folder + QLatin1Char('/') + QFileInfo(library).fileName();
        if (!QFile::exists(target))
            QFile::copy(library, target);
    }
}
