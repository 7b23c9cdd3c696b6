#ifndef BUNDLEWARNINGS_H
#define BUNDLEWARNINGS_H

#include "ManifestFields.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

class Bundle;
struct StartRun;

// The warnings about the bundles of one start: what is valid but almost surely a mistake (a key
// the reader does not take, a pattern whose later fields do not count, a library from outside the
// bundle's folder, two versions of one name and major that both start) and what users other than
// the installation's owner can change. They change no state and no exit code of a start: they
// say what the start will do that its owner did not mean.
class BundleWarnings
{
public:
    struct Findings
    {
        QVector<QStringList> byPosition; // one list per manifest path, mostly empty
        QStringList installation; // about folders, each once
    };

    // run: the start, which must have kept the manifests' notes; byPosition: the bundle read
    // from each manifest path, null where none; folders: the bundle folders as given.
    static Findings collect(const StartRun &run, const QStringList &paths,
                            const std::vector<Bundle *> &byPosition, const QStringList &folders);
};

#endif // BUNDLEWARNINGS_H
