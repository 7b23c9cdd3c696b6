/*
 * Gives the fuzz targets their scratch files and their way of failing: a broken property, a Qt
 * message or an unusable temporary folder prints its reason to stderr, then aborts.
 */
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

void abortOnMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    std::fprintf(stderr, "Qt message of type %d: %s\n", int(type), qPrintable(text));
    std::abort();
}

} // namespace

void installFuzzMessageHandler()
{
    qInstallMessageHandler(abortOnMessage);
}

QString fuzzFolder()
{
    // The static is built on the first call and its destructor removes the folder at normal exit;
    // std::abort() runs no destructors, so an aborted run leaves its files behind.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kvx-fuzz-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        std::abort();
    }
    return folder.path();
}

bool writeFuzzFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write, or -1 on error, differs from the size and gives false.
    return file.write(bytes) == bytes.size();
}

void clearFuzzFolder(const QString &path)
{
    QDir folder(path);
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden
                                                       | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A link to a directory is removed as a link, so its target keeps its contents.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}
