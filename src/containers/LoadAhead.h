#ifndef LOADAHEAD_H
#define LOADAHEAD_H

#include <QString>
#include <QtGlobal>

#include <atomic>

// At a hundred thousand bundles nearly every text, bundle and table slot that a start reads is a
// cache miss, and work between the reads keeps the processor from overlapping them. So the work
// is taken in blocks: a short loop first reads what the block will need (each read independent
// of the others, so that their misses overlap), then the block is worked through with its data
// at hand. What that loop read is handed to keepLoaded, so that the compiler keeps the reads.
namespace Containers {

// How many items one block of such work holds.
constexpr int blockSize = 32;

// Where the reads of a block end up; an atomic, since starts on different threads may load
// ahead at the same time.
inline std::atomic<quint32> loadedSink { 0 };

// Keeps the reads that produced the value from being optimised away.
inline void keepLoaded(quint32 value)
{
    loadedSink.store(value, std::memory_order_relaxed);
}

// Reads the first and last units of a text, which brings its data into the cache.
inline quint32 loadTextAhead(const QString &text)
{
    return text.isEmpty()
        ? 0u
        : text.constData()[0].unicode() + text.constData()[text.size() - 1].unicode();
}

} // namespace Containers

#endif // LOADAHEAD_H
