#ifndef BUNDLEFIXTURES_H
#define BUNDLEFIXTURES_H

#include "TestFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class Bundle;
struct StartRun;

// What one manifest of a test says: a valid "onlyLoad" bundle with one library.
struct BundleSpec
{
    QString name;
    QString version;
    QList<QStringList> dependencies; // each {name, pattern[, type]}
};

// Writes one manifest per BundleSpec below `folder` (as <prefix>/<n>.manifest) and returns the
// absolute paths, in list order.
QStringList writeManifests(const TestFolder &folder, const QList<BundleSpec> &specs,
                           const QString &prefix = QStringLiteral("bundles"));

// Bundles built straight from manifest files, owned by this object.
class LoadedBundles
{
public:
    explicit LoadedBundles(const QStringList &paths);
    ~LoadedBundles();
    LoadedBundles(const LoadedBundles &) = delete;
    LoadedBundles &operator=(const LoadedBundles &) = delete;

    QList<Bundle *> list;
};

// A start that has read the manifests and resolved them; selection is left to the test.
std::unique_ptr<StartRun> resolvedRun(const QStringList &paths);
// Selection over the run's resolved bundles with the record, as the start runs it after
// resolution (the record rewritten); then the start order, as the start runs it after selection.
void selectVersions(StartRun &run, const QString &recordPath);
void orderStartList(StartRun &run);

// The position of each entry of `list` in `universe` (-1 for one that is not there).
QList<int> positionsIn(const QList<Bundle *> &list, const QList<Bundle *> &universe);

// "name@version" of each bundle, for readable comparisons.
QStringList describe(const QList<Bundle *> &list);

#endif // BUNDLEFIXTURES_H
