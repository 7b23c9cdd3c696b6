#ifndef DOTGRAPH_H
#define DOTGRAPH_H

#include "StartAnalysis.h"

#include <QString>

// kvx graph's picture of a start in Graphviz DOT.
class DotGraph
{
public:
    // One node per manifest, filled by state; Required links solid, Optional dashed; bundles
    // chosen to start outlined.
    static QString text(const StartReport &report);
};

#endif // DOTGRAPH_H
