#ifndef FLOORWALK_H
#define FLOORWALK_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The physical floor of a start: walk the folders and read every manifest's bytes, nothing else.
struct FloorResult
{
    qint64 files = 0; // manifests read
    qint64 folders = 0; // folders listed
    qint64 bytes = 0; // manifest bytes read
    qint64 nanoseconds = 0;
    qint64 cpuNanoseconds = 0; // CPU time of the process, system time included
    int threads = 1; // threads that walked and read
};

// What a walk listed and read, path by path, to hold against what a start walked and read.
struct FloorListing
{
    QStringList folders; // every folder listed
    QStringList manifests; // every manifest read
};

namespace FloorWalk {

// CPU time of every thread of the process so far (user and system), or 0 where it cannot be
// read. On a shared machine it moves less than wall time, and it shows what work spread over
// several threads costs in all.
qint64 processCpuNanoseconds();

// With the operating system's own calls (opendir/readdir/open/read on POSIX; Qt elsewhere): the
// cheapest a start could possibly be on these files. It takes what a start's discovery takes:
// folders and regular files whose names do not begin with a dot, "manifest" as the suffix in any
// case, folders behind links unless they lead back to a folder on the way down. With a listing,
// the paths go there too (which costs time: not for a timed walk).
FloorResult walkNative(const QString &root, FloorListing *listing = nullptr);
// The same walk with Qt's portable facilities (QDirIterator, QFile::readAll), for comparison.
FloorResult walkQt(const QString &root);

} // namespace FloorWalk

#endif // FLOORWALK_H
