#include "Bundle.h"

#include "ManifestCipher.h"
#include "VersionPattern.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLibrary>
#include <QMessageLogger>
#include <QTextCodec>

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
    return isVersionForm(version);
}

bool isVersionForm(const QString &version)
{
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

// The top-level object of a JSON text, or an empty object when the text does not parse or its top
// level is not an object.
static QJsonObject jsonObject(const QString &text)
{
    if (text.isEmpty())
        return QJsonObject();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The whole file decoded as a text stream decodes it: UTF-8 unless a byte-order mark says another
// Unicode form, and the mark itself dropped. The device is in text mode, so CR before LF is gone.
static QString readText(QFile &file)
{
    static QTextCodec *const utf8 = QTextCodec::codecForMib(106);
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty())
        return QString();
    return QTextCodec::codecForUtfText(bytes, utf8)->toUnicode(bytes);
}

// Decrypts the file text; when that gives no members, the file text is read as plain JSON.
static QJsonObject manifestObject(const QString &text)
{
    static const QString key = manifestKey();
    const QJsonObject decrypted = jsonObject(decryptManifestText(text, key));
    if (!decrypted.isEmpty())
        return decrypted;
    return jsonObject(text);
}

// A manifest is a few hundred bytes. Larger files, and anything but a regular file (opening a
// FIFO blocks until someone writes to it, a device can be endless), count as files that cannot be
// opened: no file in a bundle folder may stall the start or exhaust its memory.
static bool openManifest(QFile &file, const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maximumManifestSize)
        return false;
    return file.open(QIODevice::ReadOnly | QIODevice::Text);
}

bool Bundle::loadManifest(const QString &path)
{
    // One open serves as the existence test: only a failed open costs a second look at the path.
    QFile file(path);
    const bool opened = openManifest(file, path);
    if (!opened && !QFileInfo::exists(path))
        return false;
    manifestPath = path;
    if (opened)
        parseManifest(manifestObject(readText(file)));
    const bool valid = validate();
    state = valid ? Parsed : Invalid;
    return valid;
}

void Bundle::readManifest(const QString &path)
{
    QString text;
    QFile file(path);
    if (openManifest(file, path))
        text = readText(file);
    else if (QFileInfo::exists(path))
        return;
    parseManifest(manifestObject(text));
}

void Bundle::parseManifest(const QJsonObject &manifest)
{
    name = manifest.value(QLatin1String("Bundle Name")).toString();
    version = manifest.value(QLatin1String("Bundle Version")).toString();
    type = toBundleType(manifest.value(QLatin1String("BundleType")).toString());

    const QJsonArray specs = manifest.value(QLatin1String("Dependencise")).toArray();
    dependencies.reserve(dependencies.size() + specs.size());
    for (const QJsonValue &element : specs) {
        const QJsonObject entry = element.toObject();
        DependencySpec spec;
        spec.name = entry.value(QLatin1String("Bundle Name")).toString();
        spec.version = entry.value(QLatin1String("Bundle Version")).toString();
        spec.kind = toDependencyKind(entry.value(QLatin1String("type")).toString());
        dependencies.append(spec);
    }

    const QJsonArray files = manifest.value(QLatin1String("LoadDLL")).toArray();
    libraries.reserve(libraries.size() + files.size());
    for (const QJsonValue &element : files)
        libraries.append(element.toString());
}

BundleType toBundleType(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("onlyload"))
        return OnlyLoad;
    if (lower == QLatin1String("initialize"))
        return Initialize;
    return NoType;
}

DependencyKind toDependencyKind(const QString &text)
{
    return text.toLower() == QLatin1String("optional") ? Optional : Required;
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

namespace {

// A 64-bit build of a library is installed under its name with the four-character extension
// (".dll" by convention) replaced by this, and is preferred when present.
const QLatin1String wideLibrarySuffix("64.dll");

// Manifests in many folders name one library through different relative texts. The dynamic
// loader keeps every distinct text it has been given for a loaded object and compares each new
// text against all of them, so a large start hands it one text per file: the canonical path.
// A path that has none (no file there) goes to the loader as built, so that it fails as before.
QString loaderPath(const QString &path, QHash<QString, QString> *loadPaths)
{
    if (!loadPaths)
        return path;
    const auto known = loadPaths->constFind(path);
    if (known != loadPaths->constEnd())
        return known.value();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return loadPaths->insert(path, canonical.isEmpty() ? path : canonical).value();
}

// Loads the library file at the path as built. When the load fails, library was last loaded
// through the path as built, so its error string names that path, not the canonical one.
bool loadLibrary(QLibrary &library, const QString &path, QHash<QString, QString> *loadPaths)
{
    const QString target = loaderPath(path, loadPaths);
    library.setFileName(target);
    if (library.load())
        return true;
    if (target == path)
        return false;
    library.setFileName(path);
    return library.load();
}

} // namespace

void Bundle::loadLibraries(IServiceRegistration *registry, SharedObjectMap *sharedMap)
{
    loadLibraries(registry, sharedMap, nullptr);
}

void Bundle::loadLibraries(IServiceRegistration *registry, SharedObjectMap *sharedMap,
                           QHash<QString, QString> *loadPaths)
{
    state = Loading;
    const QStringList entries = libraries;
    if (type == OnlyLoad) {
        for (const QString &entry : entries) {
            // The QLibrary object goes, the library stays loaded for the process.
            QLibrary library;
            if (!loadLibrary(library, libraryPath(entry), loadPaths)) {
                state = LoadFailed;
                return;
            }
        }
        state = Active;
        return;
    }

    QLibrary library;
    if (!loadLibrary(library, libraryPath(entries.value(0)), loadPaths)) {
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
