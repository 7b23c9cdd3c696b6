#include "Bundle.h"

#include "VersionPattern.h"

Bundle::Bundle() = default;

Bundle::~Bundle() = default;

qint32 Bundle::getState() const
{
    return state;
}

void Bundle::setState(qint32 newState)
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

qint32 Bundle::getType() const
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

bool Bundle::isDependentOn(const Bundle *bundle) const
{
    return dependsOn.contains(const_cast<Bundle *>(bundle));
}

bool Bundle::validate() const
{
    if (libraries.isEmpty() || type == NoType || name.isEmpty() || version.isEmpty())
        return false;
    const QStringList fields = version.split(QLatin1Char('.'));
    if (fields.size() != 4)
        return false;
    for (const QString &field : fields) {
        if (!isDigits(field) && field != QLatin1String("~"))
            return false;
    }
    return true;
}

bool isDigits(const QString &text)
{
    const QByteArray latin1 = text.toLatin1();
    for (char c : latin1) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Manifest reading

bool Bundle::loadManifest(const QString &path)
{
    Q_UNUSED(path);
    return false;
}

void Bundle::readManifest(const QString &path)
{
    Q_UNUSED(path);
}

void Bundle::parseManifest(const QJsonObject &manifest)
{
    Q_UNUSED(manifest);
}

BundleType toBundleType(const QString &text)
{
    Q_UNUSED(text);
    return NoType;
}

DependencyKind toDependencyKind(const QString &text)
{
    Q_UNUSED(text);
    return Required;
}

// ---------------------------------------------------------------------------------------------
// Dependency links

bool Bundle::linkDependencies(const QList<Bundle *> &candidates)
{
    // Copies, so that linking this bundle to itself cannot disturb the loops.
    const QVector<DependencySpec> wanted = dependencies;
    const QList<Bundle *> pool = candidates;
    for (const DependencySpec &dependency : wanted) {
        Bundle *found = nullptr;
        for (Bundle *candidate : pool) {
            if (matchesDependency(candidate, dependency)) {
                found = candidate;
                break;
            }
        }
        if (!found)
            return false;
        linkTo(found, dependency.kind);
    }
    return true;
}

void Bundle::linkTo(Bundle *target, qint32 kind)
{
    if (kind == Required) {
        requiredBundles.append(target);
        target->requiredBy.append(this);
    }
    dependsOn.append(target);
    target->usedBy.append(this);
}

// ---------------------------------------------------------------------------------------------
// Library loading and activation

void Bundle::loadLibraries(IServiceRegistration *registry, SharedObjectMap *sharedMap)
{
    Q_UNUSED(registry);
    Q_UNUSED(sharedMap);
}

void Bundle::startActivator()
{
}

QString Bundle::libraryPath(const QString &library) const
{
    Q_UNUSED(library);
    return QString();
}
