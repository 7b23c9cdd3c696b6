// kvx check: every manifest named, or found under a folder named, read as the framework reads
// it and judged by the format's rules, with the warnings about what is valid but almost surely a
// mistake and about who else could change what a start would load.

#include "Commands.h"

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

namespace {

// Two valid manifests of one name whose versions share the major number never replace each
// other in a start: both run.
void warnAboutTwins(QVector<ManifestFindings> &all)
{
    // The key joins name and major number with a newline, so versions 1.2 and 1.9 of one name land
    // together while 2.0 gets a group of its own. The values are indexes into all, because the
    // warnings are appended to those same entries below.
    QHash<QString, QVector<int>> groups;
    for (int i = 0; i < all.size(); ++i) {
        // An invalid manifest neither gets this warning nor is named in another manifest's.
        if (all.at(i).isValid())
            groups[all.at(i).name + QLatin1Char('\n')
                   + QString::number(majorNumber(all.at(i).version))]
                .append(i);
    }
    // QHash gives the groups in no fixed order, but an index sits in exactly one group, so each
    // manifest gets at most one such warning and the order cannot show in the output.
    for (const QVector<int> &group : qAsConst(groups)) {
        for (int i : group) {
            QStringList others;
            for (int other : group) {
                if (other != i)
                    others << QStringLiteral("%1 %2 (%3)")
                                  .arg(all.at(other).name, all.at(other).version,
                                       all.at(other).path);
            }
            // A group of one leaves others empty and gets no warning; in a group of three, each
            // manifest names the other two.
            if (!others.isEmpty())
                all[i].warnings.append(
                    QStringLiteral("%1 is installed too, with the same name and major number: "
                                   "both start side by side, and a service name goes to "
                                   "whichever registers it first")
                        .arg(others.join(QStringLiteral(", "))));
        }
    }
}

// An empty list becomes an empty array, so "reasons" and "warnings" are present for every
// manifest.
QJsonArray jsonStrings(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

// Texts go in as they are, without Console::printable: the JSON writer does its own escaping.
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
    // Unlike the arrays inside each manifest, this key is absent when there is nothing to say, so
    // a consumer must take its absence as no general warnings.
    if (!warnings.isEmpty())
        top.insert(QStringLiteral("warnings"), jsonStrings(warnings));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// The manifests the operands name: a folder's as discovery finds them (what it skipped goes to
// general), a file's by its own path. roots: where each operand lies, for the safety checks.
QStringList manifestPaths(const QStringList &operands, QStringList &roots, QStringList &general)
{
    QStringList paths;
    for (const QString &operand : operands) {
        // isDir() is also false for a path that does not exist, so a mistyped operand is passed on
        // as a manifest path and judged by the checker instead of being dropped here.
        if (QFileInfo(operand).isDir()) {
            // Each folder gets a discovery of its own, so that the message about an empty one can
            // name the operand.
            const Discovery discovery
                = StartStage::discover({ operand }, DiscoveryFacts::WithSkipped);
            for (const SkippedEntry &entry : discovery.skipped)
                general.append(StartAnalysis::skippedText(entry));
            // This message does not go into general, so it is not counted as a warning, even with
            // --strict. An empty folder beside one with valid manifests does not fail the command;
            // only when no operand gives a path does check() fail for it.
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
    return paths;
}

// The checker asks the format's rules that the framework's reader asks, so its verdict is the
// reader's.
QVector<ManifestFindings> checkAll(const QStringList &paths)
{
    const ManifestChecker checker;
    QVector<ManifestFindings> all;
    all.reserve(paths.size());
    for (const QString &path : paths)
        all.append(checker.check(path));
    // Twins can only be seen across manifests, so this waits until all of them have been read.
    warnAboutTwins(all);
    return all;
}

// Who else could change what a start would load from these manifests.
void warnAboutOthers(const QStringList &roots, QVector<ManifestFindings> &all, QStringList &general)
{
    // Built in the order of all: the results come back by index and are matched to the findings
    // that way.
    QVector<InstallationSafety::Manifest> manifests;
    manifests.reserve(all.size());
    for (const ManifestFindings &findings : qAsConst(all)) {
        const int count = findings.libraries.size();
        // With three libraries listed, an invalid manifest counts 0 as loaded, an Initialize one 1
        // and any other type 3; qMin keeps an Initialize manifest without libraries at 0.
        const int loaded = !findings.isValid() ? 0
            : findings.type == Initialize      ? qMin(count, 1)
                                               : count;
        manifests.append({ findings.path, findings.libraries, loaded, {} });
    }
    const InstallationSafety::Findings safety = InstallationSafety(roots).check(manifests);
    general += safety.folderWarnings;
    for (int i = 0; i < all.size(); ++i)
        all[i].warnings += safety.byManifest.at(i);
}

// One manifest's verdict, reasons and warnings as the terminal shows them.
QString findingsText(const ManifestFindings &findings, bool colour)
{
    // Console::printable is applied to text taken from the manifest or its path, never to the
    // result of Console::colour, so the colour codes stay outside what it handles.
    QString text;
    const QString shownPath = Console::printable(findings.path);
    if (findings.isValid()) {
        QString details = findings.name + QLatin1Char(' ') + findings.version + QStringLiteral(", ")
            + StartAnalysis::typeName(findings.type);
        if (findings.encrypted)
            details += QStringLiteral(", encrypted");
        // The three values go into one arg() call, which replaces all markers at once; with
        // chained calls, a "%2" inside a path would be taken for a marker.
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
        text += QStringLiteral("    ") + Console::colour(QStringLiteral("warning:"), "33", colour)
            + QLatin1Char(' ') + Console::printable(warning) + QLatin1Char('\n');
    return text;
}

} // namespace

// Both warning passes must finish before the counting, since the totals, the exit code and the
// output are all taken from the completed lists.
int Commands::check(const CommandOptions &options)
{
    QStringList roots;
    QStringList general;
    const QStringList paths = manifestPaths(options.operands, roots, general);
    QVector<ManifestFindings> all = checkAll(paths);
    warnAboutOthers(roots, all, general);

    int invalid = 0;
    // Starts from the general warnings: two of those and one on each of three manifests make 5.
    // Warnings on invalid manifests count too.
    int warnings = general.size();
    for (const ManifestFindings &findings : qAsConst(all)) {
        invalid += findings.isValid() ? 0 : 1;
        warnings += findings.warnings.size();
    }
    // Warnings alone fail the command only with --strict; having found no manifest at all fails it
    // in either mode.
    const bool failed = invalid > 0 || paths.isEmpty() || (options.strict && warnings > 0);
    // The JSON form returns before the general warnings are reported separately, as the document
    // already carries them.
    if (options.json) {
        Console::outBytes(checkJson(all, general));
        return failed ? 1 : 0;
    }
    warn(options, general);

    const bool colour = Console::colourEnabled();
    QString text;
    for (const ManifestFindings &findings : qAsConst(all))
        text += findingsText(findings, colour);
    // The ending explains a failure that no "invalid" line accounts for, so it is left out as soon
    // as one manifest is invalid.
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
