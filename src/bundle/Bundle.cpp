#include "Bundle.h"

#include "ManifestCipher.h"
#include "ManifestFields.h"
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

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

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

static bool isDigitRun(const QChar *chars, int size)
{
    for (int i = 0; i < size; ++i) {
        // A character beyond Latin-1 is no digit, whatever its Latin-1 substitute.
        if (chars[i].unicode() < '0' || chars[i].unicode() > '9')
            return false;
    }
    return true;
}

// One pass over the text: every manifest's version is checked, and splitting it would allocate
// a list and four texts each time.
bool isVersionForm(const QString &version)
{
    const QChar *chars = version.constData();
    const int size = version.size();
    int fields = 0;
    int begin = 0;
    for (int i = 0; i <= size; ++i) {
        if (i < size && chars[i] != QLatin1Char('.'))
            continue;
        const int length = i - begin;
        const bool tilde = length == 1 && chars[begin] == QLatin1Char('~');
        if (++fields > 4 || (!tilde && !isDigitRun(chars + begin, length)))
            return false;
        begin = i + 1;
    }
    return fields == 4;
}

bool isDigits(const QString &text)
{
    return isDigitRun(text.constData(), text.size());
}

// ---------------------------------------------------------------------------------------------
// Manifest reading

// The top-level object of a JSON text given as UTF-8, or an empty object when the text does not
// parse or its top level is not an object.
static QJsonObject jsonObject(const QByteArray &utf8)
{
    if (utf8.isEmpty())
        return QJsonObject();
    return QJsonDocument::fromJson(utf8).object();
}

static bool isAscii(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    const int size = bytes.size();
    unsigned char high = 0;
    for (int i = 0; i < size; ++i)
        high |= static_cast<unsigned char>(data[i]);
    return high < 0x80;
}

// The file text encoded as UTF-8. The bytes are decoded as a text stream decodes them: UTF-8
// unless a byte-order mark says another Unicode form, the mark itself dropped, invalid sequences
// replaced. ASCII holds no mark and nothing to replace, so its bytes are already that encoding.
static QByteArray fileText(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return bytes;
    static QTextCodec *const utf8 = QTextCodec::codecForMib(106);
    return QTextCodec::codecForUtfText(bytes, utf8)->toUnicode(bytes).toUtf8();
}

// Decrypts the file text; when that gives no members, the file text is read as plain JSON. The
// decrypted bytes go through a UTF-16 text like the file's, so invalid sequences are replaced.
static const QByteArray &manifestKeyBytes()
{
    static const QByteArray key = manifestKey().toUtf8();
    return key;
}

static QJsonObject manifestObject(const QByteArray &text)
{
    QByteArray plain = decryptManifestBytes(text, manifestKeyBytes());
    if (!isAscii(plain))
        plain = QString::fromUtf8(plain).toUtf8();
    const QJsonObject decrypted = jsonObject(plain);
    if (!decrypted.isEmpty())
        return decrypted;
    return jsonObject(text);
}

// The same choice between the decrypted and the file text as manifestObject, with both read by the
// scanner; false when either text it needs is beyond the scanner, so that the caller reads the
// manifest through manifestObject instead. Building the JSON tree costs more than the rest of a
// manifest's reading together.
static bool scanManifest(const QByteArray &text, ManifestFields &fields)
{
    const QByteArray plain = decryptManifestBytes(text, manifestKeyBytes());
    if (!plain.isEmpty()) {
        const ManifestFields::Outcome decrypted = fields.read(plain);
        if (decrypted != ManifestFields::NoMembers)
            return decrypted == ManifestFields::Members;
    }
    return fields.read(text) != ManifestFields::NotHandled;
}

// parseManifest's assignments: texts and type replaced, lists appended to.
static void takeFields(ManifestFields &fields, QString &name, QString &version, qint32 &type,
                       QStringList &libraries, QVector<DependencySpec> &dependencies)
{
    name = std::move(fields.name);
    version = std::move(fields.version);
    type = fields.type;
    libraries += fields.libraries;
    dependencies += fields.dependencies;
}

enum class ManifestFile { Read, Unopenable, Missing };

// Reads the whole file as a text-mode device would: every carriage return dropped.
//
// A manifest is a few hundred bytes. Larger files, and anything but a regular file (opening a
// FIFO blocks until someone writes to it, a device can be endless), count as files that cannot be
// opened: no file in a bundle folder may stall the start or exhaust its memory.
static ManifestFile readManifestFile(const QString &path, QByteArray &bytes)
{
    // QFile warns when asked to open an empty name.
    if (path.isEmpty())
        return ManifestFile::Missing;
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.size() > maximumManifestSize
        || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // Only a failure costs a second look at the path.
        return QFileInfo::exists(path) ? ManifestFile::Unopenable : ManifestFile::Missing;
    }
    // One byte more than the size: a read that fills the buffer means the file has grown, and
    // reading goes on to the end, as a file is always read whole.
    bytes.resize(int(info.size()) + 1);
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (bytes.size() > std::numeric_limits<int>::max() / 2)
                break;
            bytes.resize(bytes.size() * 2);
        }
        const qint64 got = file.read(bytes.data() + total, bytes.size() - total);
        if (got <= 0)
            break;
        total += got;
    }
    bytes.resize(int(total));
    // memchr: QByteArray::contains looks at one byte at a time.
    if (std::memchr(bytes.constData(), '\r', size_t(bytes.size())))
        bytes.truncate(int(std::remove(bytes.begin(), bytes.end(), '\r') - bytes.begin()));
    return ManifestFile::Read;
}

bool Bundle::loadManifest(const QString &path)
{
    QByteArray bytes;
    const ManifestFile file = readManifestFile(path, bytes);
    if (file == ManifestFile::Missing)
        return false;
    manifestPath = path;
    if (file == ManifestFile::Read) {
        const QByteArray text = fileText(bytes);
        ManifestFields fields;
        if (scanManifest(text, fields))
            takeFields(fields, name, version, type, libraries, dependencies);
        else
            parseManifest(manifestObject(text));
    }
    const bool valid = validate();
    state = valid ? Parsed : Invalid;
    return valid;
}

void Bundle::readManifest(const QString &path)
{
    QByteArray bytes;
    if (readManifestFile(path, bytes) == ManifestFile::Unopenable)
        return;
    const QByteArray text = fileText(bytes);
    ManifestFields fields;
    if (scanManifest(text, fields))
        takeFields(fields, name, version, type, libraries, dependencies);
    else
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
