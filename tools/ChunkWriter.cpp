#include "ChunkWriter.h"

#include <utility>

namespace {

// Enough to keep the writing thread busy while the next piece is made; few enough that the
// output never needs much memory.
constexpr size_t maximumPending = 4;

} // namespace

ChunkWriter::ChunkWriter(std::FILE *file)
    : file(file)
{
    try {
        thread = std::thread([this] { run(); });
        threaded = true;
    } catch (...) {
        // Written on the caller's thread instead.
    }
}

ChunkWriter::~ChunkWriter()
{
    finish();
}

void ChunkWriter::write(QByteArray &&piece)
{
    if (!threaded) {
        std::fwrite(piece.constData(), 1, size_t(piece.size()), file);
        spares.push_back(std::move(piece));
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return pending.size() < maximumPending; });
    pending.push_back(std::move(piece));
    changed.notify_all();
}

QByteArray ChunkWriter::spare()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (spares.empty())
        return QByteArray();
    QByteArray buffer = std::move(spares.front());
    spares.pop_front();
    return buffer;
}

void ChunkWriter::finish()
{
    if (threaded) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finishing = true;
        }
        changed.notify_all();
        thread.join();
        threaded = false;
    }
    std::fflush(file);
}

void ChunkWriter::run() noexcept
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return finishing || !pending.empty(); });
        if (pending.empty())
            return;
        QByteArray piece = std::move(pending.front());
        pending.pop_front();
        changed.notify_all();
        lock.unlock();
        std::fwrite(piece.constData(), 1, size_t(piece.size()), file);
        lock.lock();
        // Given back as it is: emptied, a buffer could lose its memory, which the next piece
        // would have to ask for again.
        spares.push_back(std::move(piece));
    }
}
