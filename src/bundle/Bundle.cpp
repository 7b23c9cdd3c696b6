#include "Bundle.h"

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
    Q_UNUSED(candidates);
    return dependencies.isEmpty();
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

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMessageLogger>

namespace {

// A 64-bit build of a library is installed under its name with the four-character extension
// (".dll" by convention) replaced by this, and is preferred when present.
const QLatin1String wideLibrarySuffix("64.dll");

} // namespace

void Bundle::loadLibraries(IServiceRegistration *registry, SharedObjectMap *sharedMap)
{
    state = Loading;
    const QStringList entries = libraries;
    if (type == OnlyLoad) {
        for (const QString &entry : entries) {
            // The QLibrary object goes, the library stays loaded for the process.
            QLibrary library(libraryPath(entry));
            if (!library.load()) {
                state = LoadFailed;
                return;
            }
        }
        state = Active;
        return;
    }

    QLibrary library(libraryPath(entries.value(0)));
    if (!library.load()) {
        QMessageLogger().debug().noquote() << library.errorString();
        state = LoadFailed;
        return;
    }
    using EntryPoint = IBundleActivator *(*)();
    const auto getBundle = reinterpret_cast<EntryPoint>(library.resolve("getbundle"));
    // A null activator is treated like a missing entry point: there is nothing to call.
    activator = getBundle ? getBundle() : nullptr;
    if (activator)
        activator->initialize(registry, sharedMap);
    state = Initialized;
}

void Bundle::startActivator()
{
    if (state != Initialized || !activator)
        return;
    activator->start();
    state = Active;
}

QString Bundle::libraryPath(const QString &library) const
{
    const QString folder = QFileInfo(manifestPath).absoluteDir().absolutePath();
    const QString path = folder + QLatin1String("//") + library;
    // Too short to hold an extension: there is no 64-bit name to try.
    if (path.size() < 4)
        return path;
    const QString candidate = path.left(path.size() - 4) + wideLibrarySuffix;
    return QFile::exists(candidate) ? candidate : path;
}
