/*
 * Turns bundle descriptions into manifest files and runs the start stages on them one at a time. A
 * StartRun from resolvedRun goes through selectVersions and then orderStartList, which reads the
 * start list. LoadedBundles reads the same files into separate Bundle objects, so a second
 * computation can change their links without touching the run. Pointers from the two sets never
 * match, so positionsIn reduces lists to comparable indexes.
 */
#include "BundleFixtures.h"
#include "ManifestReader.h"

#include "Bundle.h"
#include "StartRun.h"

QStringList writeManifests(const TestFolder &folder, const QList<BundleSpec> &specs,
                           const QString &prefix)
{
    QStringList paths;
    for (int i = 0; i < specs.size(); ++i) {
        const BundleSpec &spec = specs.at(i);
        // Index 7 under "bundles" gives "bundles/000007.manifest"; the zero padding keeps name
        // order equal to list order.
        const QString relative
            = QStringLiteral("%1/%2.manifest").arg(prefix).arg(i, 6, 10, QLatin1Char('0'));
        paths.append(folder.write(relative,
                                  manifestJson(spec.name, spec.version, QStringLiteral("onlyLoad"),
                                               { QStringLiteral("lib") }, spec.dependencies)));
    }
    return paths;
}

LoadedBundles::LoadedBundles(const QStringList &paths)
{
    for (const QString &path : paths) {
        auto *bundle = new Bundle;
        ManifestReader::load(*bundle, path);
        // Appended whatever load reports, so list matches paths index for index.
        list.append(bundle);
    }
}

LoadedBundles::~LoadedBundles()
{
    qDeleteAll(list);
}

std::unique_ptr<StartRun> resolvedRun(const QStringList &paths)
{
    StartOptions options;
    options.reach = StartReach::Resolve;
    return std::make_unique<StartRun>(runStart(paths, QString(), {}, options));
}

void selectVersions(StartRun &run, const QString &recordPath)
{
    run.recordPath = recordPath;
    run.keepSelection(StartStage::selectVersions(run.resolvedBundles, recordPath,
                                                 SelectionOptions(), &run.facts));
}

void orderStartList(StartRun &run)
{
    run.keepOrder(StartStage::order(run.resolvedBundles, run.startList, &run.facts));
}

QList<int> positionsIn(const QList<Bundle *> &list, const QList<Bundle *> &universe)
{
    QList<int> positions;
    for (Bundle *bundle : list)
        positions.append(universe.indexOf(bundle));
    return positions;
}

QStringList describe(const QList<Bundle *> &list)
{
    QStringList texts;
    for (Bundle *bundle : list)
        texts.append(bundle->getName() + QLatin1Char('@') + bundle->getVersion());
    return texts;
}
