#include "BundleWarnings.h"

#include "Bundle.h"
#include "BundleManager.h"
#include "InstallationSafety.h"
#include "ManifestWarnings.h"
#include "StartFacts.h"
#include "VersionPattern.h"

#include <QDir>
#include <QHash>

namespace {

// A large installation repeats the same few texts (one library named from many folders, one
// unread key in every manifest): each text is made once and shared by the lists that hold it.
class TextCache
{
public:
    template<typename Make> const QString &get(const QString &key, const Make &make)
    {
        auto known = texts.constFind(key);
        if (known == texts.constEnd())
            known = texts.insert(key, make());
        return known.value();
    }

private:
    QHash<QString, QString> texts;
};

// Whether the pattern reads as what it means: "~.~.~.~" or "N.~.~.~" with N a number written
// without a leading zero. Most patterns are, so this is asked before any text is made.
bool meansWhatItShows(const QString &pattern)
{
    if (pattern == QLatin1String(anyVersionPattern))
        return true;
    const int size = pattern.size();
    int digits = 0;
    while (digits < size && pattern.at(digits) >= QLatin1Char('0')
           && pattern.at(digits) <= QLatin1Char('9'))
        ++digits;
    if (digits == 0 || (digits > 1 && pattern.at(0) == QLatin1Char('0')) || digits > 9)
        return false;
    return QStringView(pattern).mid(digits) == QLatin1String(".~.~.~");
}

// The "LoadDLL" entries a start loads for the bundle: the first for an "initialize" bundle, all
// for an "onlyLoad" one.
QStringList loadedEntries(const Bundle *bundle)
{
    const QStringList libraries = bundle->getLibraries();
    return bundle->getType() == Initialize ? QStringList(libraries.mid(0, 1)) : libraries;
}

QString label(const Bundle *bundle)
{
    return bundle->getName() + QLatin1Char(' ') + bundle->getVersion();
}

// Two chosen versions of one name whose major numbers are equal never replace each other: both
// start. Only bundles whose name more than one resolved bundle carries have a selection decision.
void warnAboutTwins(const BundleManager &manager, QVector<QStringList> &byPosition)
{
    const StartFacts &facts = manager.facts();
    QHash<QString, QVector<const Bundle *>> groups;
    for (const Bundle *bundle : manager.getStartList()) {
        if (facts.at(bundle->getPosition()).selection == SelectionFact::None)
            continue;
        groups[bundle->nameRef() + QLatin1Char('\n')
               + QString::number(majorNumber(bundle->versionRef()))]
            .append(bundle);
    }
    for (const QVector<const Bundle *> &group : qAsConst(groups)) {
        if (group.size() < 2)
            continue;
        for (const Bundle *bundle : group) {
            QStringList others;
            for (const Bundle *other : group) {
                if (other != bundle && others.size() < 3)
                    others << QStringLiteral("%1 (%2)").arg(
                        label(other), QDir::toNativeSeparators(other->getManifestPath()));
            }
            if (group.size() - 1 > others.size())
                others << QStringLiteral("%1 more").arg(group.size() - 1 - others.size());
            byPosition[bundle->getPosition()].append(
                QStringLiteral("%1 starts too, with the same name and major number: both run side "
                               "by side, and a service name goes to whichever registers it first")
                    .arg(others.join(QStringLiteral(", "))));
        }
    }
}

} // namespace

BundleWarnings::Findings BundleWarnings::collect(const BundleManager &manager,
                                                 const QStringList &paths,
                                                 const std::vector<Bundle *> &byPosition,
                                                 const QStringList &folders)
{
    Findings findings;
    findings.byPosition.resize(paths.size());
    const QVector<UnknownKeys> &unknownKeys = manager.getUnknownKeys();
    TextCache keyTexts;
    TextCache patternTexts;
    TextCache libraryTexts;
    QVector<InstallationSafety::Manifest> manifests(paths.size());

    for (int i = 0; i < paths.size(); ++i) {
        manifests[i].path = paths.at(i);
        const Bundle *bundle = byPosition[size_t(i)];
        // What an invalid manifest holds, kvx check says in its reasons and warnings.
        if (!bundle || bundle->getState() == Invalid)
            continue;
        QStringList &warnings = findings.byPosition[i];
        if (i < unknownKeys.size()) {
            for (const UnknownKey &key : unknownKeys.at(i)) {
                const QString &text
                    = keyTexts.get(QString::number(key.dependency) + QLatin1Char('\n') + key.key,
                                   [&key]() { return ManifestWarnings::unknownKey(key); });
                if (!text.isEmpty())
                    warnings.append(text);
            }
        }
        const QVector<DependencySpec> &dependencies = bundle->dependenciesRef();
        for (int d = 0; d < dependencies.size(); ++d) {
            const QString &pattern = dependencies.at(d).version;
            if (meansWhatItShows(pattern))
                continue;
            const QString &text = patternTexts.get(
                QString::number(d) + QLatin1Char('\n') + pattern,
                [d, &pattern]() { return ManifestWarnings::pattern(d, pattern); });
            if (!text.isEmpty())
                warnings.append(text);
        }
        manifests[i].loadedEntries = loadedEntries(bundle);
        for (const QString &entry : qAsConst(manifests[i].loadedEntries)) {
            const QString &text = libraryTexts.get(
                entry, [&entry]() { return ManifestWarnings::libraryEntry(entry); });
            if (!text.isEmpty())
                warnings.append(text);
        }
    }
    warnAboutTwins(manager, findings.byPosition);

    const InstallationSafety::Findings safety = InstallationSafety(folders).check(manifests);
    findings.installation = safety.folderWarnings;
    for (int i = 0; i < paths.size(); ++i)
        findings.byPosition[i] += safety.byManifest.at(i);
    return findings;
}
