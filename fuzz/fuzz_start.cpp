// A whole start up to the start order, without loading: the input is a selection record file and
// up to sixteen manifests, separated by lines "--8<--". The manifests go into a folder tree of
// their own, which discovery walks; the bundles are then built, resolved, selected and ordered.

#include "Bundle.h"
#include "FrameWork.h"
#include "FuzzSupport.h"
#include "StartRun.h"

#include <QDir>
#include <QSet>
#include <QVector>

#include <cstdio>
#include <cstdlib>

namespace {

const char separator[] = "\n--8<--\n";
const int maximumManifests = 16;

QList<QByteArray> splitInput(const QByteArray &bytes)
{
    QList<QByteArray> parts;
    const int separatorLength = int(sizeof(separator) - 1);
    int from = 0;
    while (parts.size() <= maximumManifests) {
        const int at = bytes.indexOf(separator, from);
        if (at < 0)
            break;
        parts.append(bytes.mid(from, at - from));
        from = at + separatorLength;
    }
    parts.append(bytes.mid(from));
    return parts;
}

// Every bundle of the start list comes after each bundle that it requires and that is started.
void checkOrder(const QList<Bundle *> &resolved, const QList<Bundle *> &startList)
{
    const QSet<Bundle *> resolvedSet(resolved.begin(), resolved.end());
    QSet<Bundle *> placed;
    const QSet<Bundle *> started(startList.begin(), startList.end());
    require(started.size() == startList.size(), "a bundle starts once");
    for (Bundle *bundle : startList) {
        require(resolvedSet.contains(bundle), "only resolved bundles start");
        require(bundle->getState() == Resolved, "ordering changes no state");
        const QList<Bundle *> required = bundle->getRequiredBundles();
        for (Bundle *needed : required)
            require(!started.contains(needed) || placed.contains(needed),
                    "a bundle starts after the bundles it requires");
        placed.insert(bundle);
    }
}

// The facts name real bundles and agree with the outcome: every unresolved bundle says why, each
// way of failure leads through unresolved bundles, every chosen bundle left out of the order says
// why, and only a cycle marks cycle members.
void checkFacts(const StartRun &run, int manifests)
{
    const StartFacts &facts = run.facts;
    require(facts.size() == manifests, "one entry of facts per manifest");
    QVector<Bundle *> byPosition(manifests, nullptr);
    for (const QList<Bundle *> &list : { run.bundles, run.invalidBundles }) {
        for (Bundle *bundle : list) {
            require(bundle->getPosition() >= 0 && bundle->getPosition() < manifests,
                    "a bundle's position is its manifest's");
            byPosition[bundle->getPosition()] = bundle;
        }
    }
    const QList<Bundle *> order = run.startList;
    const QSet<Bundle *> ordered(order.begin(), order.end());
    for (int i = 0; i < manifests; ++i) {
        const Bundle *bundle = byPosition.at(i);
        require(bundle, "every manifest gives a bundle");
        const BundleFacts &fact = facts.at(i);
        if (bundle->getState() != Unresolved) {
            require(fact.resolution == ResolutionFact::None, "only unresolved bundles fail");
        } else if (fact.resolution == ResolutionFact::MissingDependency) {
            require(fact.cause >= 0 && fact.cause < bundle->getDependencies().size(),
                    "the missing dependency is one of the manifest's");
        } else {
            require(fact.resolution == ResolutionFact::ThroughUnresolved,
                    "an unresolved bundle says why");
            require(fact.cause >= 0 && fact.cause < manifests
                        && byPosition.at(fact.cause)->getState() == Unresolved
                        && bundle->getDependsOn().contains(byPosition.at(fact.cause)),
                    "a failure comes through an unresolved bundle it uses");
        }
        require(fact.ordering != OrderingFact::InCycle || run.requiredCycle,
                "cycle members only with a cycle");
        if ((fact.flags & Chosen) && !run.requiredCycle
            && !ordered.contains(const_cast<Bundle *>(bundle)))
            require(fact.ordering == OrderingFact::RequiresUnchosen
                        || fact.ordering == OrderingFact::RequiresLeftOut,
                    "a chosen bundle left out of the order says why");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    installFuzzMessageHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString root = fuzzFolder();
    static const QString bundleFolder = root + QStringLiteral("/bundles");
    static const QString recordPath = root + QStringLiteral("/selection.json");
    clearFuzzFolder(root);
    QDir().mkpath(bundleFolder);

    const QList<QByteArray> parts = splitInput(fuzzBytes(data, size));
    require(writeFuzzFile(recordPath, parts.first()), "write the record");
    for (int i = 1; i < parts.size(); ++i) {
        // Some go one or two folders down, so that the walk has sub-directories to order.
        const QString folder = i % 3 == 0 ? QStringLiteral("/Sub")
            : i % 5 == 0                  ? QStringLiteral("/a/b")
                                          : QString();
        const QString path = bundleFolder + folder + QStringLiteral("/m%1.manifest").arg(i);
        require(writeFuzzFile(path, parts[i]), "write a manifest");
    }

    FrameWork framework;
    framework.addBundleFolders({ bundleFolder });
    framework.setRecordPath(recordPath);
    StartOptions options;
    options.reach = StartReach::Order;
    options.keepInvalidBundles = true;
    framework.start(options);
    const StartRun &run = framework.getRun();
    require(run.manifestPaths.size() == parts.size() - 1, "every manifest is found");

    const QList<Bundle *> bundles = run.bundles;
    for (Bundle *bundle : bundles)
        require(bundle->getState() == Resolved || bundle->getState() == Unresolved,
                "every kept bundle is resolved or not");
    checkOrder(run.resolvedBundles, run.startList);
    checkFacts(run, run.manifestPaths.size());
    return 0;
}
