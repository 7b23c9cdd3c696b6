#ifndef ALLOCATIONCOUNTER_H
#define ALLOCATIONCOUNTER_H

#include <QtGlobal>

// Counts the heap bytes the process holds, as the allocator sees them (usable size of every live
// block), by replacing malloc, free and their relatives in this executable. Available on Linux
// with glibc and without sanitizers; elsewhere isAvailable() is false and every figure is 0.
namespace AllocationCounter {

bool isAvailable();
// Turns counting on (the default) or off; while off, the replacements only pass calls on, and
// liveBytes() no longer follows what is held.
void setEnabled(bool enabled);
// Bytes held right now.
qint64 liveBytes();
// Highest liveBytes() since the last resetPeak().
qint64 peakBytes();
// Starts a new peak at the bytes held right now.
void resetPeak();
// Number of allocations since the process began.
qint64 allocationCount();

} // namespace AllocationCounter

#endif // ALLOCATIONCOUNTER_H
