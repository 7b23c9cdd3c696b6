#ifndef INSTALLATIONWRITER_H
#define INSTALLATIONWRITER_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The shapes of installation the benchmark can write.
enum class InstallationShape {
    Product, // layers of bundles with the mix of a real product (see InstallationWriter)
    Chain, // bundle i requires bundle i - 1: one Required chain through every bundle
    NameGroup, // every bundle carries the same name, in many versions
    Hub, // two versions of one bundle, required by every other bundle
    FailingHub // one bundle that misses a dependency, required by every other bundle
};

// What was written, for the benchmark's report.
struct InstallationSummary
{
    QString root; // the installation's folder
    QString bundleFolder; // the folder to hand to addBundleFolders
    QString recordPath; // the selection record file a start reads and rewrites
    qint64 manifests = 0; // manifest files written
    qint64 encrypted = 0; // of which encrypted
    qint64 names = 0; // distinct bundle names
    qint64 multiVersionNames = 0; // names installed in two or three versions
    qint64 unsatisfiable = 0; // bundles with a dependency that no bundle satisfies
    qint64 dependencies = 0; // dependency entries in all manifests
    qint64 manifestBytes = 0;
    qint64 folders = 0;
    qint64 recordEntries = 0;
    bool cipherAvailable = false; // false while the manifest cipher cannot encrypt
};

// Writes a whole installation below a root folder: the manifests under root/bundles, the
// benchmark's bundle libraries copied into root/lib, and a selection record file from a
// "previous start" (root/selection.previous.json, copied to root/selection.json by
// restoreRecord() before each start, since a start rewrites it). Deterministic: the same shape
// and count give the same files.
//
// The Product shape: names in eight layers; each bundle requires or optionally uses 0 to 5
// bundles of lower layers, with patterns "~.~.~.~", "<major>.~.~.~" and full versions; about a
// tenth of the names are installed in two or three versions; about one percent of the bundles
// have a dependency that no bundle satisfies (all in the two top layers, so the failure spreads
// little); a fifth of the manifests are encrypted; folders nest four and five levels deep, each
// holding many manifests (and a few files that are not manifests): the library entries of one
// folder name the same files, as QLibrary sees them, so each is loaded once per folder, which
// keeps loading real but cheap. Six bundles in ten
// are "initialize" bundles on one of three activator libraries, the others "onlyLoad" bundles
// on one or two plain libraries.
class InstallationWriter
{
public:
    // The library files to copy into the installation: three activator libraries, then two
    // plain ones.
    explicit InstallationWriter(const QStringList &libraryFiles);

    // Writes an installation of the shape with count bundles below root (created if needed;
    // a bundles folder already there is removed first). False, with a reason in getError(), when a
    // file cannot be written.
    bool write(const QString &root, InstallationShape shape, qint64 count);
    InstallationSummary getSummary() const;
    QString getError() const;

    // Puts the previous start's record back in place of the one a start rewrote.
    static bool restoreRecord(const QString &root);

private:
    struct Dependency
    {
        QString name;
        QString pattern;
        bool optional = false;
    };
    struct Entry
    {
        QString folder; // relative to root/bundles
        QString fileName;
        QString name;
        QString version;
        bool initialize = true;
        QStringList libraries; // names of files in root/lib
        QList<Dependency> dependencies;
    };

    void planProduct(qint64 count);
    void planChain(qint64 count);
    void planNameGroup(qint64 count);
    void planHub(qint64 count, bool failing);
    void assignLibraries(Entry &entry);
    bool writeEntries(const QString &root);
    bool writeRecord(const QString &root);
    bool copyLibraries(const QString &root);
    quint64 next();
    quint64 below(quint64 bound);

    QStringList libraryFiles;
    QList<Entry> entries;
    QList<QPair<QString, QString>> record;
    InstallationSummary summary;
    QString error;
    quint64 state = 0;
};

#endif // INSTALLATIONWRITER_H
