/*
 * Generates an installation on disk for the start benchmark: folders of manifests, the libraries
 * they name and the record of an earlier start. A call to write first plans in memory, where the
 * method for the shape fills the entries and part of the summary, and then copies the libraries
 * and writes the manifests and the record. The random choices, in planning and in writing, come
 * from one generator seeded from shape and count, so the same case gets the same plan, and adding
 * or removing a draw changes what is decided after it.
 */
#include "InstallationWriter.h"

#include "ManifestCipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// planProduct picks from these two lists with below(7) and below(10), so the bounds there must
// change with the lists.
const char *const vendors[]
    = { "Acme", "Globex", "Initech", "Umbrella", "Hooli", "Stark", "Wayne" };
const char *const areas[] = { "Core",  "Graphics", "Network", "Storage", "Ui",
                              "Audio", "Script",   "Report",  "Import",  "Export" };
const int layerCount = 8;

// Library files inside root/lib, in the order the constructor receives them.
const char *const initLibraries[]
    = { "libkvxbench_init_a.so", "libkvxbench_init_b.so", "libkvxbench_init_c.so" };
const char *const plainLibraries[] = { "libkvxbench_plain_x.so", "libkvxbench_plain_y.so" };

QString anyVersion()
{
    return QStringLiteral("~.~.~.~");
}

// "../" once per folder level between the manifest's folder and root, then lib/.
QString libraryEntry(const QString &folder, const QString &library)
{
    // The folder core has no slash, so depth is 2 and the entry starts with ../../lib/. The folder
    // layer0/Acme/Core has two, and four steps lead from bundles/layer0/Acme/Core back to root.
    const int depth = folder.count(QLatin1Char('/')) + 2; // bundles/ and the folder's own level
    QString entry;
    for (int i = 0; i < depth; ++i)
        entry += QLatin1String("../");
    return entry + QLatin1String("lib/") + library;
}

} // namespace

// The files are only stored here; copyLibraries checks their number and matches them to the
// library names by position.
InstallationWriter::InstallationWriter(const QStringList &files)
    : libraryFiles(files)
{
}

quint64 InstallationWriter::next()
{
    // splitmix64: the same sequence on every platform and standard library.
    quint64 z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

quint64 InstallationWriter::below(quint64 bound)
{
    return bound == 0 ? 0 : next() % bound;
}

InstallationSummary InstallationWriter::getSummary() const
{
    return summary;
}

QString InstallationWriter::getError() const
{
    return error;
}

bool InstallationWriter::write(const QString &root, InstallationShape shape, qint64 count)
{
    entries.clear();
    record.clear();
    summary = InstallationSummary();
    error.clear();
    // The factor keeps the shapes apart: two of them share no seed as long as the counts stay
    // below 1000003.
    state = 0x4b56580000000000ULL + static_cast<quint64>(shape) * 1000003ULL
        + static_cast<quint64>(count);

    switch (shape) {
    case InstallationShape::Product:
        planProduct(count);
        break;
    case InstallationShape::Chain:
        planChain(count);
        break;
    case InstallationShape::NameGroup:
        planNameGroup(count);
        break;
    // Neither hub shape records anything, so the record written for them is an empty array.
    case InstallationShape::Hub:
        planHub(count, false);
        break;
    case InstallationShape::FailingHub:
        planHub(count, true);
        break;
    }

    const QString absoluteRoot = QDir(root).absolutePath();
    summary.root = absoluteRoot;
    summary.bundleFolder = absoluteRoot + QLatin1String("/bundles");
    summary.recordPath = absoluteRoot + QLatin1String("/selection.json");
    // A folder written before by the benchmark is rewritten from scratch.
    QDir(summary.bundleFolder).removeRecursively();
    if (!QDir().mkpath(summary.bundleFolder)) {
        error = QStringLiteral("Cannot create %1").arg(summary.bundleFolder);
        return false;
    }
    // The order matters at the end: restoreRecord copies the file that writeRecord has just
    // written. The first step that fails skips the rest.
    return copyLibraries(absoluteRoot) && writeEntries(absoluteRoot) && writeRecord(absoluteRoot)
        && restoreRecord(absoluteRoot);
}

// Six bundles in ten become initialize bundles with one of three libraries; the others load one
// plain library and, three times in ten, list the other one too. Either branch makes three draws
// in all, so the choice does not shift the draws that follow.
void InstallationWriter::assignLibraries(Entry &entry)
{
    if (below(10) < 6) {
        entry.initialize = true;
        entry.libraries << QLatin1String(initLibraries[below(3)]);
        // Only the first library of an "initialize" bundle is loaded; some list more.
        if (below(10) == 0)
            entry.libraries << QLatin1String(plainLibraries[0]);
    } else {
        entry.initialize = false;
        const quint64 first = below(2);
        entry.libraries << QLatin1String(plainLibraries[first]);
        if (below(10) < 3)
            entry.libraries << QLatin1String(plainLibraries[1 - first]);
    }
}

void InstallationWriter::planProduct(qint64 count)
{
    // Names first, each with its number of versions, so that the layers can be cut evenly.
    QList<int> versionCounts;
    qint64 planned = 0;
    while (planned < count) {
        const quint64 roll = below(100);
        int versions = roll < 90 ? 1 : (roll < 96 ? 2 : 3);
        // Cuts the last name short so that the total is exactly count: with one bundle left, a
        // roll of 97 gives 1 version instead of 3.
        versions = static_cast<int>(qMin<qint64>(versions, count - planned));
        versionCounts << versions;
        planned += versions;
    }
    const int nameCount = versionCounts.size();
    summary.names = nameCount;

    struct Name
    {
        QString text;
        QString folder;
        QStringList versions;
        int layer = 0;
    };
    QVector<Name> names(nameCount);
    // layerStart[l] is the index of the first name in layer l. The loop runs backwards so that the
    // smallest index is the one that remains: with 20 names, names 0 to 2 are in layer 0, and
    // layerStart[1] is 3.
    QVector<int> layerStart(layerCount + 1, nameCount);
    for (int j = nameCount - 1; j >= 0; --j)
        layerStart[static_cast<int>(qint64(j) * layerCount / nameCount)] = j;
    // With fewer names than layers, some layers are empty and still hold nameCount; they take the
    // start of the next layer that has names. Three names fall in layers 0, 2 and 5, so
    // layerStart[1] becomes 1.
    for (int l = layerCount - 1; l >= 0; --l)
        layerStart[l] = qMin(layerStart[l], layerStart[l + 1]);

    for (int j = 0; j < nameCount; ++j) {
        Name &name = names[j];
        name.layer = static_cast<int>(qint64(j) * layerCount / nameCount);
        const QString vendor = QLatin1String(vendors[below(7)]);
        const QString area = QLatin1String(areas[below(10)]);
        name.text
            = vendor + QLatin1Char('.') + area + QLatin1String(".Component") + QString::number(j);
        // Many manifests share a folder, so that a library entry gives the same path for
        // all of them and QLibrary loads each library file once per folder; a quarter sit one
        // level deeper.
        name.folder = QStringLiteral("layer%1/%2/%3").arg(name.layer).arg(vendor, area);
        if (below(4) == 0)
            name.folder += QLatin1String("/plugins");
        const int versions = versionCounts[j];
        if (versions > 1)
            ++summary.multiVersionNames;
        for (int v = 0; v < versions; ++v) {
            // Several versions get the majors 1, 2, 3 in order, so the first in the list is the
            // oldest and the last the newest, which the choice for the record further down relies
            // on.
            const int major = versions == 1 ? 1 + static_cast<int>(below(3)) : v + 1;
            name.versions << QStringLiteral("%1.%2.%3.0").arg(major).arg(below(10)).arg(below(20));
        }
    }

    for (int j = 0; j < nameCount; ++j) {
        const Name &name = names[j];
        QList<Dependency> dependencies;
        // The names before this index are all in lower layers. Dependencies are taken only from
        // there, so the graph has no cycles, and names in layer 0 get none.
        const int lower = layerStart[name.layer];
        if (lower > 0) {
            const int wanted = static_cast<int>(below(6));
            QSet<int> taken;
            for (int d = 0; d < wanted; ++d) {
                const int target = static_cast<int>(below(static_cast<quint64>(lower)));
                if (taken.contains(target))
                    continue;
                taken.insert(target);
                const Name &used = names[target];
                Dependency dependency;
                dependency.name = used.text;
                const quint64 style = below(10);
                const QString version
                    = used.versions[static_cast<int>(below(used.versions.size()))];
                if (style < 5)
                    dependency.pattern = anyVersion();
                else if (style < 9)
                    dependency.pattern
                        = version.section(QLatin1Char('.'), 0, 0) + QLatin1String(".~.~.~");
                else
                    dependency.pattern = version;
                dependency.optional = below(4) == 0;
                dependencies << dependency;
            }
        }
        // About one bundle in a hundred misses a dependency; they sit in the two top layers
        // (a quarter of the names), where few bundles use them.
        const bool unsatisfiable = name.layer >= layerCount - 2 && below(100) < 4;
        if (unsatisfiable) {
            Dependency missing;
            if (below(2) == 0 || lower == 0) {
                missing.name = QStringLiteral("Acme.Retired.Component%1").arg(j);
                missing.pattern = anyVersion();
            } else {
                // The name exists here but not with that major number: names with one version have
                // a major from 1 to 3, and so do names with several.
                missing.name = names[static_cast<int>(below(static_cast<quint64>(lower)))].text;
                missing.pattern = QStringLiteral("9.~.~.~"); // no version has major 9
            }
            dependencies.insert(static_cast<int>(below(dependencies.size() + 1)), missing);
        }

        // All versions of a name share one draw of libraries and the same dependencies; they
        // differ in version and file name.
        Entry prototype;
        assignLibraries(prototype);
        for (const QString &version : name.versions) {
            Entry entry = prototype;
            entry.folder = name.folder;
            entry.name = name.text;
            entry.version = version;
            entry.dependencies = dependencies;
            // The version is part of the file name because all versions of a name lie in the same
            // folder and would overwrite each other. About one file in a hundred gets a capital M,
            // which only a comparison without regard to case accepts.
            entry.fileName = name.text + QLatin1Char('-') + version
                + (below(100) == 0 ? QLatin1String(".Manifest") : QLatin1String(".manifest"));
            entries << entry;
            // Counted per bundle, not per name: a name with three versions adds 3.
            if (unsatisfiable)
                ++summary.unsatisfiable;
        }

        // The previous start: most names recorded with one of their versions; some names are
        // new since then; a name now installed in several versions was recorded with its
        // oldest or its newest.
        const quint64 roll = below(100);
        if (name.versions.size() == 1) {
            if (roll < 95)
                record << qMakePair(name.text, name.versions.first());
        } else {
            record << qMakePair(name.text,
                                roll < 50 ? name.versions.first() : name.versions.last());
        }
        if (below(100) == 0)
            record << qMakePair(QStringLiteral("Acme.Removed.Component%1").arg(j),
                                QStringLiteral("1.0.0.0"));
    }
}

void InstallationWriter::planChain(qint64 count)
{
    summary.names = count;
    for (qint64 i = 0; i < count; ++i) {
        Entry entry;
        // A thousand manifests to a folder: link 1234 goes to part001.
        entry.folder = QStringLiteral("part%1").arg(i / 1000, 3, 10, QLatin1Char('0'));
        entry.name = QStringLiteral("Chain.Link%1").arg(i);
        entry.version = QStringLiteral("1.0.0.0");
        entry.fileName = entry.name + QLatin1String(".manifest");
        assignLibraries(entry);
        // Each link needs the one before it, so following the last of 1000 links down leads
        // through the 999 others; link 0 ends the chain.
        if (i > 0) {
            Dependency dependency;
            dependency.name = QStringLiteral("Chain.Link%1").arg(i - 1);
            dependency.pattern = QStringLiteral("1.~.~.~");
            entry.dependencies << dependency;
        }
        entries << entry;
        record << qMakePair(entry.name, entry.version);
    }
}

void InstallationWriter::planNameGroup(qint64 count)
{
    summary.names = 1;
    summary.multiVersionNames = 1;
    const QString name = QStringLiteral("Single.Group");
    // With 1000 bundles the one recorded is i = 571, near the middle, with version 50.571.0.0.
    for (qint64 i = 0; i < count; ++i) {
        Entry entry;
        entry.folder = QStringLiteral("part%1").arg(i / 1000, 3, 10, QLatin1Char('0'));
        entry.name = name;
        // 7919 and 100 have no common factor, so a hundred consecutive bundles get each major from
        // 1 to 100 once: i = 0 gives 1, i = 1 gives 20, i = 71 gives 50.
        const qint64 major = 1 + (i * 7919) % 100;
        // The second and third numbers hold i itself, so no two versions are equal: i = 1234 gives
        // 47.234.1.0.
        entry.version = QStringLiteral("%1.%2.%3.0").arg(major).arg(i % 1000).arg(i / 1000);
        entry.fileName = QStringLiteral("Single.Group-%1.manifest").arg(i);
        assignLibraries(entry);
        entries << entry;
        // The previous start chose one version of major number 50 (i = 71 modulo 100 gives
        // 50): versions of a lower major number are left out, the others compete.
        if (i == (count / 200) * 100 + 71 || (count < 100 && i == 0))
            record << qMakePair(entry.name, entry.version);
    }
}

// Plans many bundles that all depend on Hub.Core. Without failing there are two versions of it to
// choose from; with failing there is one, and it needs Hub.Missing, which is not among the
// entries, so the failure reaches all users through a single bundle.
void InstallationWriter::planHub(qint64 count, bool failing)
{
    const int coreVersions = failing ? 1 : 2;
    // The versions of Hub.Core count as one name: 10 bundles are 2 cores and 8 users, which makes
    // 9 names, or with failing 1 core and 9 users, which makes 10.
    summary.names = count - coreVersions + 1;
    summary.multiVersionNames = failing ? 0 : 1;
    for (int v = 0; v < coreVersions && v < count; ++v) {
        Entry entry;
        entry.folder = QStringLiteral("core");
        entry.name = QStringLiteral("Hub.Core");
        entry.version = QStringLiteral("%1.0.0.0").arg(v + 1);
        entry.fileName = QStringLiteral("Hub.Core-%1.manifest").arg(entry.version);
        assignLibraries(entry);
        if (failing) {
            Dependency missing;
            missing.name = QStringLiteral("Hub.Missing");
            missing.pattern = anyVersion();
            entry.dependencies << missing;
            ++summary.unsatisfiable;
        }
        entries << entry;
    }
    for (qint64 i = 0; i + coreVersions < count; ++i) {
        Entry entry;
        entry.folder = QStringLiteral("users/part%1").arg(i / 1000, 3, 10, QLatin1Char('0'));
        entry.name = QStringLiteral("Hub.User%1").arg(i);
        entry.version = QStringLiteral("1.0.0.0");
        entry.fileName = entry.name + QLatin1String(".manifest");
        assignLibraries(entry);
        Dependency dependency;
        dependency.name = QStringLiteral("Hub.Core");
        dependency.pattern = anyVersion();
        entry.dependencies << dependency;
        entries << entry;
    }
}

bool InstallationWriter::copyLibraries(const QString &root)
{
    const QString libFolder = root + QLatin1String("/lib");
    QDir().mkpath(libFolder);
    QStringList targets;
    for (const char *name : initLibraries)
        targets << QLatin1String(name);
    for (const char *name : plainLibraries)
        targets << QLatin1String(name);
    if (libraryFiles.size() != targets.size()) {
        error = QStringLiteral("Expected %1 library files, got %2")
                    .arg(targets.size())
                    .arg(libraryFiles.size());
        return false;
    }
    for (int i = 0; i < targets.size(); ++i) {
        const QString target = libFolder + QLatin1Char('/') + targets[i];
        // QFile::copy does not overwrite, so a library left from an earlier run has to go first.
        QFile::remove(target);
        if (!QFile::copy(libraryFiles[i], target)) {
            error = QStringLiteral("Cannot copy %1 to %2").arg(libraryFiles[i], target);
            return false;
        }
    }
    return true;
}

bool InstallationWriter::writeEntries(const QString &root)
{
    const QString key = manifestKey();
    // A trial run: an empty result is taken to mean that there is no cipher, and all manifests are
    // then written as plain text.
    summary.cipherAvailable = !encryptManifestText(QStringLiteral("{}"), key).isEmpty();
    const QString bundleRoot = root + QLatin1String("/bundles/");
    QSet<QString> folders;
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        const QString folder = bundleRoot + entry.folder;
        if (!folders.contains(entry.folder)) {
            if (!QDir().mkpath(folder)) {
                error = QStringLiteral("Cannot create %1").arg(folder);
                return false;
            }
            folders.insert(entry.folder);
            // Folders of real products hold other files too.
            if (below(20) == 0) {
                QFile notes(folder + QLatin1String("/notes.txt"));
                if (notes.open(QIODevice::WriteOnly))
                    notes.write("Installed by the benchmark.\n");
            }
        }

        QJsonObject manifest;
        manifest.insert(QStringLiteral("Bundle Name"), entry.name);
        manifest.insert(QStringLiteral("Bundle Version"), entry.version);
        manifest.insert(QStringLiteral("BundleType"),
                        entry.initialize ? QStringLiteral("initialize")
                                         : QStringLiteral("onlyLoad"));
        QJsonArray libraries;
        for (const QString &library : entry.libraries)
            libraries.append(libraryEntry(entry.folder, library));
        manifest.insert(QStringLiteral("LoadDLL"), libraries);
        if (!entry.dependencies.isEmpty()) {
            QJsonArray dependencies;
            for (const Dependency &dependency : entry.dependencies) {
                QJsonObject object;
                object.insert(QStringLiteral("Bundle Name"), dependency.name);
                object.insert(QStringLiteral("Bundle Version"), dependency.pattern);
                // A Required dependency is written out half of the time and left implicit
                // otherwise.
                if (dependency.optional)
                    object.insert(QStringLiteral("type"), QStringLiteral("Optional"));
                else if (below(2) == 0)
                    object.insert(QStringLiteral("type"), QStringLiteral("Required"));
                dependencies.append(object);
            }
            manifest.insert(QStringLiteral("Dependencise"), dependencies);
        }
        manifest.insert(QStringLiteral("Description"),
                        QStringLiteral("%1, generated for the start benchmark").arg(entry.name));
        summary.dependencies += entry.dependencies.size();

        QByteArray bytes = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
        // About one manifest in five is encrypted. Without a cipher the draw is not made at all,
        // so the random choices after this point differ between runs with and without one.
        if (summary.cipherAvailable && below(5) == 0) {
            bytes = encryptManifestText(QString::fromUtf8(bytes), key).toUtf8();
            ++summary.encrypted;
        }
        QFile file(folder + QLatin1Char('/') + entry.fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            error = QStringLiteral("Cannot write %1").arg(file.fileName());
            return false;
        }
        // Counted after encryption, so this is the size as written; notes.txt and the .bak copies
        // are not included.
        summary.manifestBytes += bytes.size();
        ++summary.manifests;
        // A leftover of an update: not a manifest, by its suffix.
        if (below(200) == 0) {
            QFile backup(file.fileName() + QLatin1String(".bak"));
            if (backup.open(QIODevice::WriteOnly))
                backup.write(bytes);
        }
    }
    // Counts the folders that hold manifests; parents such as layer0, which contain only other
    // folders, are left out.
    summary.folders = folders.size();
    return true;
}

bool InstallationWriter::writeRecord(const QString &root)
{
    QJsonArray array;
    for (const auto &entry : qAsConst(record)) {
        QJsonObject object;
        object.insert(QStringLiteral("BundleName"), entry.first);
        object.insert(QStringLiteral("BundleVersion"), entry.second);
        array.append(object);
    }
    summary.recordEntries = record.size();
    QFile file(root + QLatin1String("/selection.previous.json"));
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Cannot write %1").arg(file.fileName());
        return false;
    }
    file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
    file.write("\n");
    return true;
}

// Replaces selection.json by a copy of selection.previous.json, which stays unchanged and can
// serve again after the current record has been rewritten.
bool InstallationWriter::restoreRecord(const QString &root)
{
    const QString previous = root + QLatin1String("/selection.previous.json");
    const QString current = root + QLatin1String("/selection.json");
    QFile::remove(current);
    return QFile::copy(previous, current);
}
