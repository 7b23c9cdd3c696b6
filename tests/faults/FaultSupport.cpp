#include "FaultSupport.h"

#include "Bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool childSawMessage = false;

void childMessageHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
    childSawMessage = true;
}

const uid_t nobody = 65534;

} // namespace

int runInChild(const std::function<int()> &body, bool unprivileged)
{
    const pid_t child = fork();
    if (child == 0) {
        if (unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0
                || setresuid(nobody, nobody, nobody) != 0)
                _exit(101);
        }
        qInstallMessageHandler(childMessageHandler);
        const int code = body();
        // _exit: the child must not run the test program's exit handlers.
        _exit(childSawMessage ? 100 : code);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void openToEveryone(const QString &path)
{
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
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
    return QJsonDocument(array).toJson() + '\n';
}

QByteArray fileBytes(const QString &path)
{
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
