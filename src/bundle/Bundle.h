#ifndef BUNDLE_H
#define BUNDLE_H

#include "BundleModel.h"
#include "FileAccess.h"
#include "IBundleActivator.h"
#include "IServiceRegistration.h"
#include "ManifestFields.h"
#include "ManifestFormat.h"
#include "SharedObjectMap.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

class ForeignCalls;
struct LibraryLoadCache;

// What the reading of a manifest learnt beside the bundle's fields, for whoever explains a start:
// the keys the reader does not take, and who may change the file.
struct ManifestNotes
{
    UnknownKeys unknownKeys;
    FileAccess::Ownership file;
};

// The in-memory record of one bundle. The bundle manager owns every Bundle; the link lists only
// point to other bundles, and the activator belongs to the bundle's library: destroying a Bundle
// releases its own texts and lists and nothing else.
class Bundle
{
public:
    Bundle();
    virtual ~Bundle();

    Bundle(const Bundle &) = delete;
    Bundle &operator=(const Bundle &) = delete;

    BundleState getState() const;
    void setState(BundleState state);
    QString getManifestPath() const;
    QString getName() const;
    QString getVersion() const;
    BundleType getType() const;
    QStringList getLibraries() const;
    QVector<DependencySpec> getDependencies() const;
    QList<Bundle *> getDependsOn() const;
    QList<Bundle *> getUsedBy() const;
    QList<Bundle *> getRequiredBundles() const;
    QList<Bundle *> getRequiredBy() const;
    IBundleActivator *getActivator() const;
    // The bundle's place in the manifest list of the start that read it; -1 for a bundle that no
    // start read. The stages record what they decide about a bundle under this number.
    qint32 getPosition() const;
    void setPosition(qint32 position);
    // The same fields without a copy, for passes over every bundle of a large start: a copy
    // touches the shared data's reference count, which costs more than the read itself. Valid
    // while the bundle lives and the field is not changed.
    const QString &nameRef() const { return name; }
    const QString &versionRef() const { return version; }
    const QVector<DependencySpec> &dependenciesRef() const { return dependencies; }
    const QList<Bundle *> &requiredBundlesRef() const { return requiredBundles; }

    // True when this very object stands in dependsOn (identity, not name or version).
    bool isDependentOn(const Bundle *bundle) const;
    // The validity test of a manifest's content; changes nothing.
    bool validate() const;

    // Reads the manifest at the path (plain or encrypted) into this new bundle and sets Parsed or
    // Invalid. False when there is no file at the path or the manifest is not valid.
    bool loadManifest(const QString &path);
    // loadManifest for whoever explains a start: with `failure`, why the file was not read; with
    // notes, what the reading learnt beside the fields (see ManifestNotes; what they held is
    // replaced): the keys are left empty when the file gives no object, the ownership unknown
    // when the file was not read.
    bool loadManifest(const QString &path, FileAccess::ReadFailure *failure,
                      ManifestNotes *notes = nullptr);
    // loadManifest for a reader that can try again: false, with the bundle left as it was, when
    // something stands at the path but could not be read (a shortage of descriptors or memory
    // looks the same as a file that cannot be opened); the caller then decides, with loadManifest,
    // what counts. True otherwise, with loadManifest's outcome in the state. The file is read
    // through the reader, so that a thread reading a folder's manifests keeps the folder open.
    // With notes, they are filled as loadManifest fills them.
    bool tryLoadManifest(const QString &path, FileAccess::FolderReader &reader,
                         ManifestNotes *notes = nullptr);
    void readManifest(const QString &path);
    void parseManifest(const QJsonObject &manifest);

    // Links each dependency to the first candidate that satisfies it, in candidate order. False
    // at the first dependency that no candidate satisfies; the links made before it stay.
    bool linkDependencies(const QList<Bundle *> &candidates);
    // Makes the links of one satisfied dependency: dependsOn/usedBy always, requiredBundles/
    // requiredBy for a Required one.
    void linkTo(Bundle *target, qint32 kind);
    // The two halves of linkTo, for a caller that makes many links and fills each bundle's lists
    // in one go: linkTo(target, kind) is appendDependency(target, kind) on this bundle plus
    // appendUser(this, kind) on the target. A caller of one half must make the other for the same
    // link, or dependsOn/usedBy and requiredBundles/requiredBy no longer mirror each other.
    void appendDependency(Bundle *target, qint32 kind);
    void appendUser(Bundle *user, qint32 kind);
    // Room for this many more entries in the lists that the two halves fill, so that each list is
    // allocated once. Changes no list's content.
    void reserveDependencies(int dependsOnMore, int requiredMore);
    void reserveUsers(int usedByMore, int requiredByMore);

    // Loads the bundle's libraries as its type says and, for an Initialize bundle, obtains and
    // initialises its activator. The outcome is the state: LoadFailed when a library does not
    // load, or when "getbundle" or the activator's initialize throws (the activator is then
    // never started); Initialized without an activator when the library has no "getbundle" or
    // it returns null. Libraries are never unloaded.
    void loadLibraries(IServiceRegistration *registry, SharedObjectMap *sharedMap);
    // Starts the activator of an Initialized bundle and makes it Active; a start that throws
    // leaves the bundle Initialized.
    void startActivator();
    // Full path of the file to load for a "LoadDLL" entry.
    QString libraryPath(const QString &library) const;

    // loadLibraries as one start of the bundle manager does it, with the same outcome and
    // message. The cache (one per start, filled as bundles come) remembers what was found for
    // each manifest folder and library entry, and hands the loader each file's canonical path
    // (the path as built when it has none), and keeps the loader's words for a library that did
    // not load. Null: every path is looked for and loaded as built. The calls into the library
    // and the activator go through `calls`, which keeps what they threw (null: it is dropped).
    void loadLibraries(IServiceRegistration *registry, SharedObjectMap *sharedMap,
                       LibraryLoadCache *cache, ForeignCalls *calls = nullptr);
    void startActivator(ForeignCalls *calls);

private:
    // Fills the fields from a manifest file's bytes, as read from the file, and lists the keys it
    // does not take into unknownKeys when that is not null.
    void readManifestBytes(const QByteArray &bytes, UnknownKeys *unknownKeys);

    BundleState state = Invalid;
    qint32 position = -1;
    QString manifestPath;
    QString name;
    QString version;
    BundleType type = NoType;
    QStringList libraries;
    QVector<DependencySpec> dependencies;
    QList<Bundle *> dependsOn;
    QList<Bundle *> usedBy;
    QList<Bundle *> requiredBundles;
    QList<Bundle *> requiredBy;
    IBundleActivator *activator = nullptr;
};

// True when the text, converted to Latin-1, holds only the ASCII digits 0 to 9 (the empty text
// included).
bool isDigits(const QString &text);

// True when the text is in the version form of a bundle's own version: four "."-separated fields,
// each empty, ASCII digits or "~".
bool isVersionForm(const QString &version);

// "onlyLoad" and "initialize", in any case, give their types; anything else gives NoType.
BundleType toBundleType(const QString &text);
// "Optional", in any case, gives Optional; anything else gives Required.
DependencyKind toDependencyKind(const QString &text);

// The largest manifest file the reader opens.
constexpr qint64 maximumManifestSize = ManifestFormat::maximumSize;

// The bytes of the manifest file at the path exactly as the reader takes them: read through
// FileAccess::readRegularFile with maximumManifestSize as the bound, then every carriage return
// dropped, as a text-mode device would. For whatever else reads manifests, so that it sees what
// the framework sees and trusts no size that a file reports.
FileAccess::ReadOutcome readManifestFile(const QString &path, QByteArray &bytes,
                                         FileAccess::ReadFailure *failure = nullptr);

// True when the bundle's name equals the dependency's name without regard to case and its
// version satisfies the dependency's pattern. The bundle's state plays no part; a null bundle
// satisfies nothing.
bool matchesDependency(const Bundle *bundle, const DependencySpec &dependency);

#endif // BUNDLE_H
