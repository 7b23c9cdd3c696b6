#ifndef BUNDLE_H
#define BUNDLE_H

#include "BundleModel.h"
#include "IBundleActivator.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The in-memory record of one bundle: what its manifest gave, where the start has taken it, and
// its links to the bundles it uses and that use it. ManifestReader fills the manifest's fields,
// BundleLoader loads the libraries and sets the activator. The bundle manager owns every Bundle;
// the link lists only point to other bundles, and the activator belongs to the bundle's library:
// destroying a Bundle releases its own texts and lists and nothing else.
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

    // The validity test of the manifest's fields; changes nothing.
    bool validate() const;

    // Replaces the fields a manifest gives: for the reader, once, on a new bundle.
    void setManifestPath(const QString &path);
    void setFields(QString name, QString version, BundleType type, QStringList libraries,
                   QVector<DependencySpec> dependencies);
    // For the loader: the activator that the bundle's "getbundle" made (null: none).
    void setActivator(IBundleActivator *activator);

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

private:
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

// True when the bundle's name equals the dependency's name without regard to case and its
// version satisfies the dependency's pattern. The bundle's state plays no part; a null bundle
// satisfies nothing.
bool matchesDependency(const Bundle *bundle, const DependencySpec &dependency);

#endif // BUNDLE_H
