#include "Commands.h"

#include "Bundle.h"
#include "Console.h"
#include "Discovery.h"
#include "InstallationSafety.h"
#include "ManifestChecker.h"
#include "StartAnalysis.h"
#include "VersionPattern.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

void Commands::warn(const CommandOptions &options, const QStringList &warnings)
{
    for (const QString &warning : warnings)
        Console::err(QStringLiteral("kvx %1: warning: %2\n").arg(options.command, warning));
}

namespace {

// Two valid manifests of one name whose versions share the major number never replace each
// other in a start: both run.
void warnAboutTwins(QVector<ManifestFindings> &all)
{
    QHash<QString, QVector<int>> groups;
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).isValid())
            groups[all.at(i).name + QLatin1Char('\n')
                   + QString::number(majorNumber(all.at(i).version))]
                .append(i);
    }
    for (const QVector<int> &group : qAsConst(groups)) {
        for (int i : group) {
            QStringList others;
            for (int other : group) {
                if (other != i)
                    others << QStringLiteral("%1 %2 (%3)")
                                  .arg(all.at(other).name, all.at(other).version,
                                       all.at(other).path);
            }
            if (!others.isEmpty())
                all[i].warnings.append(
                    QStringLiteral("%1 is installed too, with the same name and major number: "
                                   "both start side by side, and a service name goes to "
                                   "whichever registers it first")
                        .arg(others.join(QStringLiteral(", "))));
        }
    }
}

QJsonArray jsonStrings(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

QByteArray checkJson(const QVector<ManifestFindings> &all, const QStringList &warnings)
{
    QJsonArray manifests;
    for (const ManifestFindings &findings : all) {
        manifests.append(
            QJsonObject { { QStringLiteral("manifest"), findings.path },
                          { QStringLiteral("valid"), findings.isValid() },
                          { QStringLiteral("encrypted"), findings.encrypted },
                          { QStringLiteral("name"), findings.name },
                          { QStringLiteral("version"), findings.version },
                          { QStringLiteral("type"), StartAnalysis::typeName(findings.type) },
                          { QStringLiteral("reasons"), jsonStrings(findings.reasons) },
                          { QStringLiteral("warnings"), jsonStrings(findings.warnings) } });
    }
    QJsonObject top { { QStringLiteral("manifests"), manifests } };
    if (!warnings.isEmpty())
        top.insert(QStringLiteral("warnings"), jsonStrings(warnings));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

} // namespace

int Commands::check(const CommandOptions &options)
{
    QStringList paths;
    QStringList roots;
    QStringList general;
    for (const QString &operand : options.operands) {
        if (QFileInfo(operand).isDir()) {
            const Discovery discovery
                = StartStage::discover({ operand }, DiscoveryFacts::WithSkipped);
            for (const SkippedEntry &entry : discovery.skipped)
                general.append(StartAnalysis::skippedText(entry));
            if (discovery.manifestPaths.isEmpty())
                Console::err(QStringLiteral("kvx check: no manifest under %1\n").arg(operand));
            paths.append(discovery.manifestPaths);
            roots.append(operand);
        } else {
            const QFileInfo file(operand);
            paths.append(file.absoluteFilePath());
            roots.append(file.absolutePath());
        }
    }

    const ManifestChecker checker;
    QVector<ManifestFindings> all;
    all.reserve(paths.size());
    for (const QString &path : qAsConst(paths)) {
        ManifestFindings findings = checker.check(path);
        // The framework's own reader has the last word; a disagreement is worth seeing.
        Bundle bundle;
        const bool accepted = bundle.loadManifest(path);
        if (accepted && !findings.isValid())
            findings.warnings.append(
                QStringLiteral("the framework's reader accepts it nonetheless"));
        else if (!accepted && findings.isValid())
            findings.reasons.append(QStringLiteral("the framework's reader rejects it"));
        all.append(std::move(findings));
    }
    warnAboutTwins(all);

    // Who else could change what a start would load from these manifests.
    QVector<InstallationSafety::Manifest> manifests;
    manifests.reserve(all.size());
    for (const ManifestFindings &findings : qAsConst(all)) {
        const int count = findings.libraries.size();
        const int loaded = !findings.isValid() ? 0
            : findings.type == Initialize      ? qMin(count, 1)
                                               : count;
        manifests.append({ findings.path, findings.libraries, loaded, {} });
    }
    const InstallationSafety::Findings safety = InstallationSafety(roots).check(manifests);
    general += safety.folderWarnings;
    for (int i = 0; i < all.size(); ++i)
        all[i].warnings += safety.byManifest.at(i);

    int invalid = 0;
    int warnings = general.size();
    for (const ManifestFindings &findings : qAsConst(all)) {
        invalid += findings.isValid() ? 0 : 1;
        warnings += findings.warnings.size();
    }
    const bool failed = invalid > 0 || paths.isEmpty() || (options.strict && warnings > 0);
    if (options.json) {
        Console::outBytes(checkJson(all, general));
        return failed ? 1 : 0;
    }
    warn(options, general);

    const bool colour = Console::colourEnabled();
    QString text;
    for (const ManifestFindings &findings : qAsConst(all)) {
        const QString shownPath = Console::printable(findings.path);
        if (findings.isValid()) {
            QString details = findings.name + QLatin1Char(' ') + findings.version
                + QStringLiteral(", ") + StartAnalysis::typeName(findings.type);
            if (findings.encrypted)
                details += QStringLiteral(", encrypted");
            text += QStringLiteral("%1: %2 (%3)\n")
                        .arg(shownPath, Console::colour(QStringLiteral("valid"), "32", colour),
                             Console::printable(details));
        } else {
            text += QStringLiteral("%1: %2\n")
                        .arg(shownPath, Console::colour(QStringLiteral("invalid"), "31", colour));
        }
        for (const QString &reason : qAsConst(findings.reasons))
            text += QStringLiteral("    reason: ") + Console::printable(reason) + QLatin1Char('\n');
        for (const QString &warning : qAsConst(findings.warnings))
            text += QStringLiteral("    ")
                + Console::colour(QStringLiteral("warning:"), "33", colour) + QLatin1Char(' ')
                + Console::printable(warning) + QLatin1Char('\n');
    }
    text += QStringLiteral("%1 manifest(s), %2 invalid, %3 warning(s)%4\n")
                .arg(paths.size())
                .arg(invalid)
                .arg(warnings)
                .arg(options.strict && warnings > 0 && invalid == 0
                         ? QStringLiteral(": --strict fails on warnings")
                         : QString());
    Console::out(text);
    return failed ? 1 : 0;
}
