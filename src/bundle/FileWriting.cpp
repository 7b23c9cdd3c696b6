#include "FileWriting.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace FileAccess {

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
