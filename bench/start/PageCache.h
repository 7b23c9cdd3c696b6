#ifndef PAGECACHE_H
#define PAGECACHE_H

#include <QString>

// Empties the system's page cache, dentries and inodes, so that the next walk reads from the disk
// as the first start after a boot does. Linux only, and only for root with a writable
// /proc/sys/vm/drop_caches (a container may mount it read-only).
namespace PageCache {

// Writes every dirty page out first: only clean pages can be dropped. False, with the reason in
// error, when the cache could not be dropped.
bool drop(QString *error);

} // namespace PageCache

#endif // PAGECACHE_H
