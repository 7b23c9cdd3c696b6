/*
 * Helpers shared by the fault tests. One group prepares and runs a case: opening permissions,
 * copying a library, building record bytes, and running a body in a child whose exit code carries
 * the verdict. The other turns a finished start into lines of text and names the first line where
 * two such lists differ. A child shares no memory with the test after the fork, so anything beyond
 * the exit code has to come back through a file.
 */
#include "FaultSupport.h"

#include "Bundle.h"
#include "FileAccess.h"
#include "FrameWork.h"
#include "ServiceRegistration.h"
#include "StartRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Set by the handler and read once the body returns. After a fork this is the child's own copy, so
// one case cannot mark the next.
bool childSawMessage = false;

// The message type is ignored, so even a debug message turns the result into 100.
void childMessageHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
    childSawMessage = true;
}

#ifndef _WIN32
const uid_t nobody = nobodyId;
#endif

} // namespace

#ifdef _WIN32
// Windows has no fork: the body runs in this process, with the same handler for Qt's messages.
// A test that needs a child's own limits or user skips there before it gets here.
int runInChild(const std::function<int()> &body, bool)
{
    // All bodies share this process here, so a message from an earlier run would otherwise still
    // count.
    childSawMessage = false;
    const QtMessageHandler previous = qInstallMessageHandler(childMessageHandler);
    const int code = body();
    qInstallMessageHandler(previous);
    return childSawMessage ? 100 : code;
}
#else
int runInChild(const std::function<int()> &body, bool unprivileged)
{
    const pid_t child = fork();
    if (child == 0) {
        if (unprivileged && geteuid() == 0) {
            // Groups go first and the user last: once the user id is given up, the process no
            // longer has the right to change its groups. Setting real, effective and saved ids
            // together leaves no way back to root.
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0
                || setresuid(nobody, nobody, nobody) != 0)
                _exit(101);
        }
        // Installed after the fork, so the test program's own handler stays in place.
        qInstallMessageHandler(childMessageHandler);
        const int code = body();
        // _exit: the child must not run the test program's exit handlers.
        _exit(childSawMessage ? 100 : code);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    // A crash stays distinct from an ordinary failure: a segmentation fault, signal 11, gives 139.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
#endif

void openToEveryone(const QString &path)
{
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    // The top folder comes first, since one without permissions could not be listed below.
    QFile::setPermissions(path, all);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), all);
}

QString copyLibrary(const QString &library, const QString &folder)
{
    const QString name = QFileInfo(library).fileName();
    QDir().mkpath(folder);
    // QFile::copy does not overwrite, so an older copy has to go first.
    QFile::remove(folder + QLatin1Char('/') + name);
    QFile::copy(library, folder + QLatin1Char('/') + name);
    return name;
}

QByteArray recordJson(const QList<QPair<QString, QString>> &entries)
{
    QJsonArray array;
    for (const auto &entry : entries) {
        QJsonObject object;
        object.insert(QStringLiteral("BundleName"), entry.first);
        object.insert(QStringLiteral("BundleVersion"), entry.second);
        array.append(object);
    }
    QByteArray bytes = QJsonDocument(array).toJson() + '\n';
    // Runs last, so that the line break appended above is converted too.
    FileAccess::useTextLineBreaks(bytes);
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    // An unreadable file and an empty one give the same result.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QStringList bundleNames(const QList<Bundle *> &bundles)
{
    QStringList names;
    for (const Bundle *bundle : bundles)
        names.append(bundle->getName());
    return names;
}

QStringList startOutcome(FrameWork &framework, const QString &recordPath)
{
    const StartRun &run = framework.getRun();
    QStringList lines { QStringLiteral("manifests %1").arg(run.manifestPaths.size()) };
    for (const Bundle *bundle : run.bundles)
        lines.append(bundle->getManifestPath() + QLatin1Char(' ')
                     + QString::number(bundle->getState()));
    // Inside a level of the start order, and so in the record, bundles follow their addresses,
    // which differ with the threads that allocated them: both are compared as sets.
    QStringList started;
    for (const Bundle *bundle : run.startList)
        started.append(QStringLiteral("start ") + bundle->getName() + QLatin1Char(' ')
                       + bundle->getVersion());
    // Sorting hides the order within a level, but a missing, extra or doubled bundle still shows.
    started.sort();
    lines += started;
    lines.append(QStringLiteral("services ")
                 + framework.getRegistry()->getServiceNames().join(QLatin1Char(' ')));
    QStringList recorded;
    // A record that is missing or is not JSON parses to an empty array and adds no lines, so it
    // shows up as a difference in length.
    for (const QJsonValue &entry : QJsonDocument::fromJson(fileBytes(recordPath)).array()) {
        const QJsonObject object = entry.toObject();
        recorded.append(QStringLiteral("record ")
                        + object.value(QStringLiteral("BundleName")).toString() + QLatin1Char(' ')
                        + object.value(QStringLiteral("BundleVersion")).toString());
    }
    recorded.sort();
    lines += recorded;
    return lines;
}

QString firstDifference(const QStringList &expected, const QStringList &actual)
{
    const int common = std::min(expected.size(), actual.size());
    for (int i = 0; i < common; ++i) {
        if (expected.at(i) != actual.at(i))
            return QStringLiteral("line %1: expected \"%2\", got \"%3\"")
                .arg(i)
                .arg(expected.at(i).left(200), actual.at(i).left(200));
    }
    if (expected.size() != actual.size())
        return QStringLiteral("expected %1 lines, got %2").arg(expected.size()).arg(actual.size());
    return QString();
}
