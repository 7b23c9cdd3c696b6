#ifndef PROCESSEND_H
#define PROCESSEND_H

#include <QString>

// How a child process ended, in words, from what QProcess tells of it: crashed, with the signal
// (POSIX) or the exception code (Windows) as its exit code, or exited with its exit code.
// ProcessEnd_unix.cpp and ProcessEnd_win.cpp know their systems' names for these.
QString processEndText(bool crashed, int exitCode);

// For the start's process, before any bundle code runs in it: a crash there ends the process at
// once, without the crash dialog or the debugger that Windows would start and that would hold the
// process, and kvx waiting for it, until someone answers. Nothing to do on POSIX systems.
void endCrashesQuietly();

#endif // PROCESSEND_H
