/*
 * Starts a program as a child process, feeds it input, waits for it and gathers its exit code and
 * both output streams for the tests to examine. The two kvx runners only choose the program and
 * the environment, then go through the same path. The manifest and library helpers belong
 * together: a manifest holds a bare file name, which resolves once the libraries are copied into
 * its folder.
 */
#include "ToolRunner.h"

#include "TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

ToolResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                      const QString &folder, const QStringList &extra)
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    for (const QString &setting : extra) {
        // Only the first "=" separates, so "ASAN_OPTIONS=handle_segv=0" sets ASAN_OPTIONS to
        // "handle_segv=0".
        const int equals = setting.indexOf(QLatin1Char('='));
        environment.insert(setting.left(equals), setting.mid(equals + 1));
    }
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted(30000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Signals end of input, even when none was written; a program reading to the end would
    // otherwise wait on.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    // A crashed process has no meaningful exit code, hence -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

ToolResult runKvx(const QStringList &arguments, const QByteArray &input)
{
    return runProgram(QStringLiteral(KVX_TOOL_PATH), arguments, input);
}

ToolResult runKvxOnCrashingBundles(const QStringList &arguments)
{
    QStringList extra;
    for (const char *variable : { "ASAN_OPTIONS", "TSAN_OPTIONS" }) {
        // The caller's own options stay in front: "detect_leaks=0" becomes
        // "detect_leaks=0:handle_segv=0:handle_abort=0".
        const QString options = QString::fromLocal8Bit(qgetenv(variable));
        extra.append(QLatin1String(variable) + QLatin1Char('=') + options
                     + (options.isEmpty() ? QString() : QStringLiteral(":"))
                     + QStringLiteral("handle_segv=0:handle_abort=0"));
    }
    return runProgram(QStringLiteral(KVX_TOOL_PATH), arguments, QByteArray(), QString(), extra);
}

QJsonObject jsonOf(const ToolResult &result)
{
    return QJsonDocument::fromJson(result.out).object();
}

QByteArray realManifest(const QString &name, const QString &version, const QString &type,
                        const QList<QStringList> &dependencies)
{
    // Any type but "initialize", compared without case, gets the tiny library.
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
        // QFile::copy never overwrites, so a repeated call keeps the copies already there.
        if (!QFile::exists(target))
            QFile::copy(library, target);
    }
}
