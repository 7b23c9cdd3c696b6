/*
 * Maps a bundle state to its colours through two independent switches, so a state that neither
 * names comes out red in the table and white in the fills.
 */
#include "StateColours.h"

#include "Bundle.h"

const char *StateColours::terminal(qint32 state, bool problem)
{
    switch (state) {
    case Active:
        return "32"; // green
    case Resolved:
    case Initialized:
        return problem ? "33" : nullptr; // yellow
    // Parsed and Loading land here too, whatever problem says.
    default:
        return "31"; // red
    }
}

const char *StateColours::fill(qint32 state)
{
    switch (state) {
    case Invalid:
        return "#d9d9d9";
    case Parsed:
    case Resolved:
        return "#fff2b3";
    case Unresolved:
        return "#f4b6b6";
    case Loading:
    case Initialized:
        return "#cfe2f3";
    case LoadFailed:
        return "#e06666";
    case Active:
        return "#b6d7a8";
    default:
        return "#ffffff";
    }
}
