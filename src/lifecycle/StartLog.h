#ifndef STARTLOG_H
#define STARTLOG_H

#include <QLoggingCategory>

// Traces the start sequence, one line per stage. Debug output is off unless enabled, for
// instance with QT_LOGGING_RULES="kvx.start.debug=true"; only debug lines are ever written to it.
Q_DECLARE_LOGGING_CATEGORY(lcStart)

#endif // STARTLOG_H
