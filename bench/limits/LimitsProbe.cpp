// Starts the framework over a generated installation under resource limits or from several
// threads at once and prints what the start gave, one line per start, so that runs under
// different limits can be compared with a plain run (bench/limits/README.md).
//
//   kvx_limits_probe write FOLDER COUNT       writes an installation of COUNT bundles
//   kvx_limits_probe write-long FOLDER COUNT MB  COUNT manifests of MB MiB each, almost all of it
//                                             the bundle's name
//   kvx_limits_probe start FOLDER [OPTIONS]   one start; prints its counts
//       --nofile N        RLIMIT_NOFILE before the start
//       --as MB           RLIMIT_AS before the start
//       --nobody-nproc    become nobody with RLIMIT_NPROC 1: no thread can be created
//       --record PATH     the record file (default FOLDER/selection.json, removed first)
//       --keep-record     do not remove the record file first
//   kvx_limits_probe concurrent FOLDER THREADS  THREADS frameworks started at once

#include "Bundle.h"
#include "FrameWork.h"
#include "ServiceRegistration.h"
#include "StartRun.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const int bundlesPerFolder = 100;

QByteArray manifest(int i)
{
    // Every tenth name in two versions; every tenth bundle has an activator; most bundles require
    // one installed at about half their number, and every fiftieth one that is not installed.
    const bool second = i % 10 == 9;
    const int name = second ? i - 1 : i;
    const int required = (i / 2) - (i / 2) % 10 + 1;
    QString dependencies;
    if (required < name)
        dependencies = QStringLiteral("{\"Bundle Name\": \"B%1\", \"Bundle Version\": \"1.~.~.~\"}")
                           .arg(required);
    if (i % 50 == 7)
        dependencies = QStringLiteral("{\"Bundle Name\": \"Missing\", \"Bundle Version\": "
                                      "\"~.~.~.~\"}");
    return QStringLiteral("{\"Bundle Name\": \"B%1\", \"Bundle Version\": \"1.0.0.%2\", "
                          "\"BundleType\": \"%3\", \"LoadDLL\": [\"liblimits.so\"], "
                          "\"Dependencise\": [%4]}\n")
        .arg(name)
        .arg(second ? 1 : 0)
        .arg(i % 10 == 0 ? QStringLiteral("initialize") : QStringLiteral("onlyLoad"))
        .arg(dependencies)
        .toUtf8();
}

int writeInstallation(const QString &folder, int count)
{
    const QString library = folder + QStringLiteral("/liblimits.so");
    QDir().mkpath(folder);
    QFile::remove(library);
    if (!QFile::copy(QStringLiteral(KVX_LIMITS_BUNDLE), library))
        return 1;
    for (int i = 0; i < count; ++i) {
        const QString sub = folder + QStringLiteral("/bundles/%1").arg(i / bundlesPerFolder);
        if (i % bundlesPerFolder == 0) {
            QDir().mkpath(sub);
            // One inode for every folder's library: the loader opens it once.
            const QByteArray link = QFile::encodeName(sub + QStringLiteral("/liblimits.so"));
            ::unlink(link.constData());
            if (::link(QFile::encodeName(library).constData(), link.constData()) != 0)
                return 1;
        }
        QFile file(sub + QStringLiteral("/b%1.manifest").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(manifest(i)) < 0)
            return 1;
    }
    return 0;
}

// Manifests as large as the reader reads, almost all of them the name: what a start and kvx make
// of a name (the record, the table, the page) once grew with it.
int writeLongNames(const QString &folder, int count, int megabytes)
{
    const QString bundles = folder + QStringLiteral("/bundles");
    QDir().mkpath(bundles);
    const qint64 size = qint64(megabytes) * 1024 * 1024;
    for (int i = 0; i < count; ++i) {
        const QByteArray head = "{\"Bundle Name\": \"B" + QByteArray::number(i);
        const QByteArray tail = "\", \"Bundle Version\": \"1.0.0.0\", \"BundleType\": "
                                "\"onlyLoad\", \"LoadDLL\": [\"liblimits.so\"]}";
        QFile file(bundles + QStringLiteral("/b%1.manifest").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(head) < 0
            || file.write(QByteArray(int(size - head.size() - tail.size()), 'n')) < 0
            || file.write(tail) < 0)
            return 1;
    }
    return 0;
}

struct Counts
{
    int manifests = 0, valid = 0, resolved = 0, chosen = 0, active = 0, services = 0, record = 0;
};

Counts startOnce(const QString &folder, const QString &record)
{
    FrameWork framework;
    framework.addBundleFolders({ folder + QStringLiteral("/bundles") });
    framework.setRecordPath(record);
    framework.start();
    const StartRun &run = framework.getRun();
    Counts counts;
    counts.manifests = run.manifestPaths.size();
    counts.valid = run.bundles.size();
    counts.resolved = run.resolvedBundles.size();
    counts.chosen = run.startList.size();
    for (const Bundle *bundle : run.startList)
        counts.active += bundle->getState() == Active ? 1 : 0;
    counts.services = framework.getRegistry()->getServiceNames().size();
    // Only a file of a true size: the record may be a link to an endless one under /proc.
    QFile file(record);
    const qint64 size = file.size();
    if (size > 0 && size < 64 * 1024 * 1024 && file.open(QIODevice::ReadOnly))
        counts.record = QJsonDocument::fromJson(file.readAll()).array().size();
    return counts;
}

void print(const Counts &c)
{
    std::printf("manifests %d valid %d resolved %d chosen %d active %d services %d record %d\n",
                c.manifests, c.valid, c.resolved, c.chosen, c.active, c.services, c.record);
    std::fflush(stdout);
}

bool setLimit(int resource, rlim_t value)
{
    const rlimit limit { value, value };
    return setrlimit(resource, &limit) == 0;
}

int start(const QString &folder, const QStringList &options)
{
    QString record = folder + QStringLiteral("/selection.json");
    bool keep = false;
    for (int i = 0; i < options.size(); ++i) {
        if (options[i] == QLatin1String("--record") && i + 1 < options.size())
            record = options[++i];
        else if (options[i] == QLatin1String("--keep-record"))
            keep = true;
    }
    if (!keep)
        QFile::remove(record);
    for (int i = 0; i < options.size(); ++i) {
        const QString &option = options[i];
        if (option == QLatin1String("--nofile") && i + 1 < options.size()) {
            if (!setLimit(RLIMIT_NOFILE, rlim_t(options[++i].toLongLong())))
                return 2;
        } else if (option == QLatin1String("--as") && i + 1 < options.size()) {
            if (!setLimit(RLIMIT_AS, rlim_t(options[++i].toLongLong()) * 1024 * 1024))
                return 2;
        } else if (option == QLatin1String("--nobody-nproc")) {
            const uid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0
                || setresuid(nobody, nobody, nobody) != 0 || !setLimit(RLIMIT_NPROC, 1))
                return 2;
        }
    }
    print(startOnce(folder, record));
    return 0;
}

int concurrent(const QString &folder, int threads)
{
    std::vector<Counts> counts(static_cast<size_t>(threads));
    std::vector<std::thread> starts;
    for (int i = 0; i < threads; ++i) {
        starts.emplace_back([&counts, &folder, i] {
            counts[size_t(i)]
                = startOnce(folder, folder + QStringLiteral("/selection-%1.json").arg(i));
        });
    }
    for (std::thread &thread : starts)
        thread.join();
    for (const Counts &c : counts)
        print(c);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() >= 4 && arguments[1] == QLatin1String("write"))
        return writeInstallation(arguments[2], arguments[3].toInt());
    if (arguments.size() >= 5 && arguments[1] == QLatin1String("write-long"))
        return writeLongNames(arguments[2], arguments[3].toInt(), arguments[4].toInt());
    if (arguments.size() >= 3 && arguments[1] == QLatin1String("start"))
        return start(arguments[2], arguments.mid(3));
    if (arguments.size() >= 4 && arguments[1] == QLatin1String("concurrent"))
        return concurrent(arguments[2], arguments[3].toInt());
    std::fprintf(stderr, "usage: see the head of bench/limits/LimitsProbe.cpp\n");
    return 2;
}
