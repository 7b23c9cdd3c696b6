#ifndef CHUNKWRITER_H
#define CHUNKWRITER_H

#include <QByteArray>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

// Writes pieces of a large output to a file on a thread of its own, so that writing one piece
// overlaps making the next. The pieces go out whole and in order; their buffers come back for
// reuse, so that a report of any size lives in a few pieces' memory. Where no thread can be
// started, each piece is written at once on the caller's thread.
class ChunkWriter
{
public:
    explicit ChunkWriter(std::FILE *file);
    ~ChunkWriter();

    ChunkWriter(const ChunkWriter &) = delete;
    ChunkWriter &operator=(const ChunkWriter &) = delete;

    // Hands the piece over; waits while several pieces are still to be written.
    void write(QByteArray &&piece);
    // A buffer written out before, for the next piece; empty when none is free.
    QByteArray spare();
    // Returns once every piece handed over has been written, and the file flushed.
    void finish();

private:
    void run() noexcept;

    std::FILE *file;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> pending;
    std::deque<QByteArray> spares;
    bool finishing = false;
    bool threaded = false;
    std::thread thread;
};

#endif // CHUNKWRITER_H
