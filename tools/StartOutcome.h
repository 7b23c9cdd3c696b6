#ifndef STARTOUTCOME_H
#define STARTOUTCOME_H

#include "Bundle.h"
#include "StartAnalysis.h"
#include "StartRun.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

namespace StartText {

inline QString label(const Bundle *bundle)
{
    return bundle->getName() + QLatin1Char(' ') + bundle->getVersion();
}

inline QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace StartText

// What one start left, as the tool reads it: the run that holds the bundles and the facts, and
// the bundle read from each manifest path.
struct StartOutcome
{
    QStringList paths;
    const StartRun *run = nullptr;
    std::vector<Bundle *> byPosition;
    // A real start run in its own process: how it ended, when that was early, and per position
    // whether the bundle had an activator.
    const StartEnd *end = nullptr;
    QVector<char> activators;

    void index()
    {
        byPosition.assign(size_t(paths.size()), nullptr);
        for (const QList<Bundle *> &list : { run->bundles, run->invalidBundles }) {
            for (Bundle *bundle : list) {
                const int position = bundle->getPosition();
                if (position >= 0 && position < paths.size())
                    byPosition[size_t(position)] = bundle;
            }
        }
    }
};

#endif // STARTOUTCOME_H
