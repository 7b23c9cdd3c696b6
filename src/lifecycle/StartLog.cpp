#include "StartLog.h"

// Info as the threshold keeps the category's debug lines off by default.
Q_LOGGING_CATEGORY(lcStart, "kvx.start", QtInfoMsg)
