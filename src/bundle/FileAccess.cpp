#include "FileAccess.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace FileAccess {

ReadOutcome readBounded(qint64 reportedSize, qint64 maximumSize, QByteArray &bytes,
                        ReadSome readSome, void *file)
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
            bytes.clear();
            return ReadOutcome::Unopenable;
        }
        if (got == 0)
            break;
        total += got;
        if (got < wanted)
            break;
    }
    if (total > maximumSize) {
        bytes.clear();
        return ReadOutcome::Unopenable;
    }
    bytes.resize(int(total));
    return ReadOutcome::Read;
}

void dropCarriageReturns(QByteArray &bytes)
{
    // memchr: QByteArray::contains looks at one byte at a time.
    if (std::memchr(bytes.constData(), '\r', size_t(bytes.size())))
        bytes.truncate(int(std::remove(bytes.begin(), bytes.end(), '\r') - bytes.begin()));
}

void useTextLineBreaks(QByteArray &bytes)
{
#ifdef Q_OS_WIN
    bytes.replace("\n", "\r\n");
#else
    Q_UNUSED(bytes);
#endif
}

} // namespace FileAccess
