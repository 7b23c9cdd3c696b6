#ifndef STATECOLOURS_H
#define STATECOLOURS_H

#include <QtGlobal>

// The colours of the bundle states, given once for every picture of a start: the table's terminal
// colours, and the fills that the graph and the report page share.
class StateColours
{
public:
    // The terminal colour code of a state in the table, or null for none: a bundle left out by
    // version selection reads as the start meant it, a problem stands out.
    static const char *terminal(qint32 state, bool problem);
    // The fill of a state's box, as "#rrggbb"; white for a state that is none of ours.
    static const char *fill(qint32 state);
};

#endif // STATECOLOURS_H
