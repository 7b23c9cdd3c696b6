// The portable route of the worker budget: no limit on the address space that a process could
// read, so every thread wanted.

#include "WorkerBudget.h"

#include <QThread>

int affordableWorkerThreads(int wanted)
{
    return wanted > 0 ? wanted : 0;
}

int usableProcessors()
{
    return QThread::idealThreadCount();
}
