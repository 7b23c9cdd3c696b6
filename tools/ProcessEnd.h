#ifndef PROCESSEND_H
#define PROCESSEND_H

#include <QString>

// How a child process ended, in words, from what QProcess tells of it: crashed, with the signal
// (POSIX) or the exception code (Windows) as its exit code, or exited with its exit code.
// ProcessEnd_unix.cpp and ProcessEnd_win.cpp know their systems' names for these.
QString processEndText(bool crashed, int exitCode);

#endif // PROCESSEND_H
