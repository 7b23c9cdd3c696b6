/*
 * Holds a bundle's record and its side of the two-way links between bundles. The setters store
 * what they are given unchecked; validate() judges the manifest's fields on demand by handing them
 * to ManifestFormat. A link is written into the lists of both bundles, either at once by linkTo or
 * half by half after room has been reserved. The getters return implicitly shared copies, so a
 * list obtained earlier does not show links made later.
 */
#include "Bundle.h"

#include "ManifestFormat.h"
#include "VersionPattern.h"

#include <utility>

Bundle::Bundle() = default;

Bundle::~Bundle() = default;

BundleState Bundle::getState() const
{
    return state;
}

void Bundle::setState(BundleState newState)
{
    state = newState;
}

QString Bundle::getManifestPath() const
{
    return manifestPath;
}

QString Bundle::getName() const
{
    return name;
}

QString Bundle::getVersion() const
{
    return version;
}

BundleType Bundle::getType() const
{
    return type;
}

QStringList Bundle::getLibraries() const
{
    return libraries;
}

QVector<DependencySpec> Bundle::getDependencies() const
{
    return dependencies;
}

QList<Bundle *> Bundle::getDependsOn() const
{
    return dependsOn;
}

QList<Bundle *> Bundle::getUsedBy() const
{
    return usedBy;
}

QList<Bundle *> Bundle::getRequiredBundles() const
{
    return requiredBundles;
}

QList<Bundle *> Bundle::getRequiredBy() const
{
    return requiredBy;
}

IBundleActivator *Bundle::getActivator() const
{
    return activator;
}

qint32 Bundle::getPosition() const
{
    return position;
}

void Bundle::setPosition(qint32 newPosition)
{
    position = newPosition;
}

bool Bundle::validate() const
{
    return ManifestFormat::brokenRules(name, version, type, libraries, dependencies) == 0;
}

void Bundle::setManifestPath(const QString &path)
{
    manifestPath = path;
}

void Bundle::setFields(QString newName, QString newVersion, BundleType newType,
                       QStringList newLibraries, QVector<DependencySpec> newDependencies)
{
    name = std::move(newName);
    version = std::move(newVersion);
    type = newType;
    libraries = std::move(newLibraries);
    dependencies = std::move(newDependencies);
}

void Bundle::setActivator(IBundleActivator *newActivator)
{
    activator = newActivator;
}

// ---------------------------------------------------------------------------------------------
// Dependency links

bool matchesDependency(const Bundle *bundle, const DependencySpec &dependency)
{
    // The null test comes first, so getName() and getVersion() are never called on a null bundle.
    return bundle && matchesDependency(bundle->getName(), bundle->getVersion(), dependency);
}

void Bundle::linkTo(Bundle *target, qint32 kind)
{
    // The target must not be null: both halves are made without a test.
    appendDependency(target, kind);
    target->appendUser(this, kind);
}

void Bundle::appendDependency(Bundle *target, qint32 kind)
{
    // A Required link enters both lists, an Optional one only dependsOn. Nothing looks for
    // duplicates: linking the same target twice gives two entries.
    if (kind == Required)
        requiredBundles.append(target);
    dependsOn.append(target);
}

void Bundle::appendUser(Bundle *user, qint32 kind)
{
    if (kind == Required)
        requiredBy.append(user);
    usedBy.append(user);
}

namespace {

void reserveMore(QList<Bundle *> &list, int more)
{
    // reserve() takes a total, not an increase: 3 entries and 2 more reserve 5.
    if (more > 0)
        list.reserve(list.size() + more);
}

} // namespace

void Bundle::reserveDependencies(int dependsOnMore, int requiredMore)
{
    // Required links count in both numbers: two Required and one Optional need 3 and 2.
    reserveMore(dependsOn, dependsOnMore);
    reserveMore(requiredBundles, requiredMore);
}

void Bundle::reserveUsers(int usedByMore, int requiredByMore)
{
    reserveMore(usedBy, usedByMore);
    reserveMore(requiredBy, requiredByMore);
}
