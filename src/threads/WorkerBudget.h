#ifndef WORKERBUDGET_H
#define WORKERBUDGET_H

// How many worker threads a start can afford next to the calling thread. A thread costs memory of
// its own whatever it does: its stack and, with glibc, an allocator arena whose address space stays
// reserved for the life of the process once the thread has allocated. Under a limit on the address
// space, threads that took it could leave too little for the calling thread to finish the start,
// though it alone would have finished; so only as many threads are afforded as fit in half of the
// room left. Without such a limit, or where the platform has none, every thread wanted.
// WorkerBudget_unix.cpp and WorkerBudget_qt.cpp hold the two routes.
int affordableWorkerThreads(int wanted);

// The processors this process may run on: those of its affinity mask where the system has one
// (a process pinned to two cores of a large machine gets two), otherwise
// QThread::idealThreadCount(). Qt 5 counts every processor of the machine whatever the mask, so
// threads sized by it would crowd the few processors the process has.
int usableProcessors();

#endif // WORKERBUDGET_H
