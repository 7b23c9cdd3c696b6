#include "Bundle.h"

#include "FileAccess.h"
#include "ForeignCalls.h"
#include "LibraryLoadCache.h"
#include "LibraryLocator.h"
#include "ManifestCipher.h"
#include "ManifestFields.h"
#include "ManifestFormat.h"
#include "TextDecoding.h"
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

#include <algorithm>
#include <cstring>
#include <limits>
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

bool Bundle::isDependentOn(const Bundle *bundle) const
{
    return dependsOn.contains(const_cast<Bundle *>(bundle));
}

bool Bundle::validate() const
{
    return ManifestFormat::brokenRules(name, version, type, libraries, dependencies) == 0;
}

static bool withinLimits(const QString &name, const QString &version, const QStringList &libraries,
                         const QVector<DependencySpec> &dependencies)
{
    using namespace ManifestFormat;
    if (name.size() > maximumNameSize || version.size() > maximumVersionSize)
        return false;
    for (const QString &library : libraries) {
        if (library.size() > maximumLibrarySize)
            return false;
    }
    for (const DependencySpec &dependency : dependencies) {
        if (dependency.name.size() > maximumNameSize
            || dependency.version.size() > maximumVersionSize)
            return false;
    }
    return true;
}

ManifestFormat::BrokenRules ManifestFormat::brokenRules(const QString &name, const QString &version,
                                                        qint32 type, const QStringList &libraries,
                                                        const QVector<DependencySpec> &dependencies)
{
    BrokenRules broken = 0;
    if (libraries.isEmpty())
        broken |= LibrariesListed;
    if (type == NoType)
        broken |= TypeKnown;
    if (name.isEmpty())
        broken |= NameGiven;
    if (version.isEmpty())
        broken |= VersionGiven;
    else if (!isVersionForm(version))
        broken |= VersionForm;
    if (!withinLimits(name, version, libraries, dependencies))
        broken |= WithinLimits;
    return broken;
}

QString ManifestFormat::keptText(const QString &text, int limit)
{
    if (text.size() <= limit + 1)
        return text;
    // A copy of the part kept: cutting the text itself would keep all of its memory.
    const bool pairCut = text.at(limit).isHighSurrogate() && text.at(limit + 1).isLowSurrogate();
    return text.left(limit + (pairCut ? 2 : 1));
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
// Dependency links

bool matchesDependency(const Bundle *bundle, const DependencySpec &dependency)
{
    return bundle && matchesDependency(bundle->getName(), bundle->getVersion(), dependency);
}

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
    appendDependency(target, kind);
    target->appendUser(this, kind);
}

void Bundle::appendDependency(Bundle *target, qint32 kind)
{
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
    if (more > 0)
        list.reserve(list.size() + more);
}

} // namespace

void Bundle::reserveDependencies(int dependsOnMore, int requiredMore)
{
    reserveMore(dependsOn, dependsOnMore);
    reserveMore(requiredBundles, requiredMore);
}

void Bundle::reserveUsers(int usedByMore, int requiredByMore)
{
    reserveMore(usedBy, usedByMore);
    reserveMore(requiredBy, requiredByMore);
}

// ---------------------------------------------------------------------------------------------
// Library loading and activation

using LibraryLocator::libraryPathIn;
using LibraryLocator::loadLibrary;
using LibraryLocator::manifestFolder;
using EntryPoint = LibraryLoadCache::EntryPoint;

void Bundle::loadLibraries(IServiceRegistration *registry, SharedObjectMap *sharedMap)
{
    loadLibraries(registry, sharedMap, nullptr, nullptr);
}

void Bundle::loadLibraries(IServiceRegistration *registry, SharedObjectMap *sharedMap,
                           LibraryLoadCache *cache, ForeignCalls *calls)
{
    ForeignCalls ownCalls;
    ForeignCalls &guarded = calls ? *calls : ownCalls;
    state = Loading;
    const QStringList entries = libraries;
    QString error;
    if (type == OnlyLoad) {
        for (int i = 0; i < entries.size(); ++i) {
            // The loader's words are kept for a tool to show; an "onlyLoad" failure is never
            // logged.
            const CallSite site { ForeignCall::Load, position, -1, i };
            guarded.loading(site);
            if (!loadLibrary(manifestPath, entries.at(i), cache, nullptr,
                             cache ? &error : nullptr)) {
                if (cache)
                    cache->failures.append({ position, i, error });
                guarded.notLoaded(site, error);
                state = LoadFailed;
                return;
            }
            guarded.loaded(site);
        }
        state = Active;
        return;
    }

    EntryPoint getBundle = nullptr;
    const CallSite load { ForeignCall::Load, position, -1, 0 };
    guarded.loading(load);
    if (!loadLibrary(manifestPath, entries.value(0), cache, &getBundle, &error)) {
        QMessageLogger().debug().noquote() << error;
        if (cache)
            cache->failures.append({ position, 0, error });
        guarded.notLoaded(load, error);
        state = LoadFailed;
        return;
    }
    guarded.loaded(load);
    // A null activator is treated like a missing entry point: there is nothing to call. An
    // activator that could not be made, or not initialised, is never started: the bundle did
    // not come up, as if its library had not loaded.
    IBundleActivator *made = nullptr;
    if (getBundle
        && !guarded.make({ ForeignCall::GetBundle, position }, [&] { made = getBundle(); })) {
        state = LoadFailed;
        return;
    }
    activator = made;
    if (activator && !guarded.make({ ForeignCall::Initialize, position }, [&] {
            activator->initialize(registry, sharedMap);
        })) {
        state = LoadFailed;
        return;
    }
    state = Initialized;
}

void Bundle::startActivator()
{
    startActivator(nullptr);
}

void Bundle::startActivator(ForeignCalls *calls)
{
    if (state != Initialized || !activator)
        return;
    ForeignCalls ownCalls;
    ForeignCalls &guarded = calls ? *calls : ownCalls;
    // A start that threw did not start the bundle.
    if (guarded.make({ ForeignCall::Start, position }, [&] { activator->start(); }))
        state = Active;
}

QString Bundle::libraryPath(const QString &library) const
{
    return libraryPathIn(manifestFolder(manifestPath), library);
}

QString ManifestFormat::libraryPath(const QString &manifestPath, const QString &entry)
{
    return libraryPathIn(manifestFolder(manifestPath), entry);
}
