#include "FileAccess.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace FileAccess {

ReadOutcome failed(ReadFailure *failure, ReadFailure::Cause cause, qint32 error)
{
    if (failure) {
        failure->cause = cause;
        failure->error = error;
    }
    return cause == ReadFailure::Missing ? ReadOutcome::Missing : ReadOutcome::Unopenable;
}

ReadOutcome readBounded(qint64 reportedSize, qint64 maximumSize, QByteArray &bytes,
                        ReadSome readSome, void *file, ReadFailure *failure)
{
    // One byte more than the size: a read that fills the buffer means the file has grown (or
    // reports no true size), and reading goes on to the end or to one byte past the bound. A
    // regular file gives fewer bytes than asked for only at its end, so a short read needs no
    // further read to confirm it.
    const qint64 limit = std::min<qint64>(maximumSize + 1, std::numeric_limits<int>::max());
    bytes.resize(int(std::min(std::max<qint64>(reportedSize, 0) + 1, limit)));
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (total >= limit)
                break;
            bytes.resize(int(std::min<qint64>(qint64(bytes.size()) * 2, limit)));
        }
        const qint64 wanted = bytes.size() - total;
        const qint64 got = readSome(file, bytes.data() + total, wanted);
        if (got < 0) {
            // Files under /proc refuse reads of some sizes: what cannot be read whole is not read.
            const int error = errno;
            bytes.clear();
            return failed(failure, ReadFailure::CannotRead, error);
        }
        if (got == 0)
            break;
        total += got;
        if (got < wanted)
            break;
    }
    if (total > maximumSize) {
        bytes.clear();
        return failed(failure, ReadFailure::TooLarge);
    }
    bytes.resize(int(total));
    if (failure)
        *failure = ReadFailure();
    return ReadOutcome::Read;
}

void dropCarriageReturns(QByteArray &bytes)
{
    // memchr: QByteArray::contains looks at one byte at a time.
    if (std::memchr(bytes.constData(), '\r', size_t(bytes.size())))
        bytes.truncate(int(std::remove(bytes.begin(), bytes.end(), '\r') - bytes.begin()));
}

namespace {

const char temporaryMark[] = ".kvx-";
constexpr int markSize = int(sizeof(temporaryMark)) - 1;
constexpr int randomDigits = 16;
// The longest file name most file systems take, in bytes.
constexpr int longestName = 255;

// The part of the final name that the temporary names beside it begin with: all of it, unless the
// temporary name would then be too long for the file system.
QByteArray temporaryBase(const QByteArray &name)
{
    return name.left(longestName - markSize - randomDigits);
}

bool isDigitRun(const char *begin, const char *end)
{
    if (begin == end)
        return false;
    for (const char *c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

} // namespace

QByteArray temporaryName(const QByteArray &name)
{
    // From the system's source of randomness: a name that others could work out (a process id
    // and a counter) could be taken before the writer comes, and would block every write.
    const quint64 random = QRandomGenerator::system()->generate64();
    return temporaryBase(name) + temporaryMark
        + QByteArray::number(random, 16).rightJustified(randomDigits, '0');
}

TemporaryKind temporaryKind(const QByteArray &entry, const QByteArray &name, qint64 *pid)
{
    const QByteArray base = temporaryBase(name);
    if (entry.size() == base.size() + markSize + randomDigits && entry.startsWith(base)
        && std::memcmp(entry.constData() + base.size(), temporaryMark, size_t(markSize)) == 0) {
        const char *digit = entry.constData() + base.size() + markSize;
        const bool hexadecimal = std::all_of(digit, digit + randomDigits, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
        if (hexadecimal)
            return TemporaryKind::Locked;
    }
    // The older writers named their files after the whole name, their process and a counter.
    const int numbersAt = name.size() + markSize;
    if (entry.size() <= numbersAt || !entry.startsWith(name)
        || std::memcmp(entry.constData() + name.size(), temporaryMark, size_t(markSize)) != 0)
        return TemporaryKind::None;
    const char *begin = entry.constData() + numbersAt;
    const char *end = entry.constData() + entry.size();
    const char *dash = std::find(begin, end, '-');
    if (dash == end || !isDigitRun(begin, dash) || !isDigitRun(dash + 1, end) || dash - begin > 9)
        return TemporaryKind::None;
    if (pid)
        *pid = QByteArray(begin, int(dash - begin)).toLongLong();
    return TemporaryKind::Numbered;
}

} // namespace FileAccess
