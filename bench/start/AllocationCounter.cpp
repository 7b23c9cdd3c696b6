#include "AllocationCounter.h"

// Sanitizers bring their own allocator; the counter stays out of their way.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)                            \
    || __has_feature(thread_sanitizer)
#define KVX_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVX_BENCH_SANITIZED 1
#endif

#if defined(__linux__) && defined(__GLIBC__) && !defined(KVX_BENCH_SANITIZED)

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

// The start reads manifests on several threads, and one shared counter updated by every
// allocation would serialise them and distort the times. Each thread counts into a slot of its
// own (one cache line each); the bytes held are the sum of the slots. The peak is taken from that
// sum whenever a thread's own count has grown by a few KiB since it last looked, so it can miss
// at most that much per thread.
constexpr int slotCount = 64;
constexpr long long peakStep = 4096;

struct alignas(64) Slot
{
    std::atomic<long long> live { 0 };
    std::atomic<long long> allocations { 0 };
};

Slot slots[slotCount];
std::atomic<int> slotsTaken { 0 };
std::atomic<long long> peak { 0 };
bool enabled = true;

thread_local int ownSlot = -1;
thread_local long long lastLook = 0;

Slot &mySlot()
{
    if (ownSlot < 0)
        ownSlot = slotsTaken.fetch_add(1, std::memory_order_relaxed) % slotCount;
    return slots[ownSlot];
}

long long liveSum()
{
    long long sum = 0;
    for (const Slot &slot : slots)
        sum += slot.live.load(std::memory_order_relaxed);
    return sum;
}

void notePeak()
{
    const long long now = liveSum();
    long long high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) { }
}

void added(void *pointer)
{
    if (!pointer || !enabled)
        return;
    const long long size = static_cast<long long>(malloc_usable_size(pointer));
    Slot &slot = mySlot();
    // Read-modify-write all the same: past slotCount threads, slots are shared.
    const long long mine = slot.live.fetch_add(size, std::memory_order_relaxed) + size;
    slot.allocations.fetch_add(1, std::memory_order_relaxed);
    if (mine - lastLook >= peakStep || mine < lastLook) {
        lastLook = mine;
        notePeak();
    }
}

void removed(void *pointer)
{
    if (!pointer || !enabled)
        return;
    mySlot().live.fetch_sub(static_cast<long long>(malloc_usable_size(pointer)),
                            std::memory_order_relaxed);
}

} // namespace

extern "C" {

void *malloc(size_t size)
{
    void *pointer = __libc_malloc(size);
    added(pointer);
    return pointer;
}

void *calloc(size_t number, size_t size)
{
    void *pointer = __libc_calloc(number, size);
    added(pointer);
    return pointer;
}

void *realloc(void *old, size_t size)
{
    removed(old);
    void *pointer = __libc_realloc(old, size);
    if (pointer)
        added(pointer);
    else if (old && size != 0)
        added(old); // the old block is still held
    return pointer;
}

void free(void *pointer)
{
    removed(pointer);
    __libc_free(pointer);
}

void *memalign(size_t alignment, size_t size)
{
    void *pointer = __libc_memalign(alignment, size);
    added(pointer);
    return pointer;
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void **result, size_t alignment, size_t size)
{
    void *pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    added(pointer);
    *result = pointer;
    return 0;
}

} // extern "C"

bool AllocationCounter::isAvailable()
{
    return true;
}

void AllocationCounter::setEnabled(bool on)
{
    enabled = on;
}

qint64 AllocationCounter::liveBytes()
{
    return liveSum();
}

qint64 AllocationCounter::peakBytes()
{
    notePeak();
    return peak.load(std::memory_order_relaxed);
}

void AllocationCounter::resetPeak()
{
    peak.store(liveSum(), std::memory_order_relaxed);
}

qint64 AllocationCounter::allocationCount()
{
    long long sum = 0;
    for (const Slot &slot : slots)
        sum += slot.allocations.load(std::memory_order_relaxed);
    return sum;
}

#else

bool AllocationCounter::isAvailable()
{
    return false;
}

qint64 AllocationCounter::liveBytes()
{
    return 0;
}

qint64 AllocationCounter::peakBytes()
{
    return 0;
}

void AllocationCounter::setEnabled(bool)
{
}

void AllocationCounter::resetPeak()
{
}

qint64 AllocationCounter::allocationCount()
{
    return 0;
}

#endif
