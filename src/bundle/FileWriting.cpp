#include "FileWriting.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <memory>

namespace FileAccess {

namespace {

const char temporaryMark[] = ".kvx-";
constexpr int markSize = int(sizeof(temporaryMark)) - 1;
constexpr int randomDigits = 16;
// The longest file name most file systems take, in bytes (in UTF-16 units on Windows).
constexpr int longestName = 255;

// The part of the final name that the temporary names beside it begin with: all of it, unless the
// temporary name would then be too long for the file system.
QByteArray temporaryBase(const QByteArray &name)
{
    return name.left(longestName - markSize - randomDigits);
}

QString temporaryBase(const QString &name)
{
    QString base = name.left(longestName - markSize - randomDigits);
    // Never half a character.
    if (!base.isEmpty() && base.at(base.size() - 1).isHighSurrogate())
        base.chop(1);
    return base;
}

QByteArray randomSuffix()
{
    // From the system's source of randomness: a name that others could work out (a process id
    // and a counter) could be taken before the writer comes, and would block every write.
    const quint64 random = QRandomGenerator::system()->generate64();
    return temporaryMark + QByteArray::number(random, 16).rightJustified(randomDigits, '0');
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

// Whether the text after the base is the mark and the random digits of temporaryName.
bool isRandomSuffix(const char *suffix)
{
    if (std::memcmp(suffix, temporaryMark, size_t(markSize)) != 0)
        return false;
    const char *digit = suffix + markSize;
    return std::all_of(digit, digit + randomDigits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the text after the whole name is the older form's mark, process id and counter.
bool isNumberedSuffix(const char *begin, const char *end, qint64 *pid)
{
    if (end - begin <= markSize || std::memcmp(begin, temporaryMark, size_t(markSize)) != 0)
        return false;
    begin += markSize;
    const char *dash = std::find(begin, end, '-');
    if (dash == end || !isDigitRun(begin, dash) || !isDigitRun(dash + 1, end) || dash - begin > 9)
        return false;
    if (pid)
        *pid = QByteArray(begin, int(dash - begin)).toLongLong();
    return true;
}

} // namespace

QByteArray temporaryName(const QByteArray &name)
{
    return temporaryBase(name) + randomSuffix();
}

QString temporaryName(const QString &name)
{
    return temporaryBase(name) + QString::fromLatin1(randomSuffix());
}

TemporaryKind temporaryKind(const QByteArray &entry, const QByteArray &name, qint64 *pid)
{
    const QByteArray base = temporaryBase(name);
    if (entry.size() == base.size() + markSize + randomDigits && entry.startsWith(base)
        && isRandomSuffix(entry.constData() + base.size()))
        return TemporaryKind::Locked;
    // The older writers named their files after the whole name, their process and a counter.
    if (!entry.startsWith(name)
        || !isNumberedSuffix(entry.constData() + name.size(), entry.constData() + entry.size(),
                             pid))
        return TemporaryKind::None;
    return TemporaryKind::Numbered;
}

TemporaryKind temporaryKind(const QString &entry, const QString &name, qint64 *pid)
{
    const QString base = temporaryBase(name);
    if (entry.size() == base.size() + markSize + randomDigits
        && entry.startsWith(base, Qt::CaseInsensitive)
        && isRandomSuffix(entry.mid(base.size()).toLatin1().constData()))
        return TemporaryKind::Locked;
    if (!entry.startsWith(name, Qt::CaseInsensitive))
        return TemporaryKind::None;
    const QByteArray rest = entry.mid(name.size()).toLatin1();
    return isNumberedSuffix(rest.constData(), rest.constData() + rest.size(), pid)
        ? TemporaryKind::Numbered
        : TemporaryKind::None;
}

bool holdsBytes(ReadSome readSome, void *file, qint64 size, const QByteArray &bytes)
{
    // Chunks: few reads for a large record, little memory for any.
    constexpr qint64 chunkSize = 64 * 1024;
    if (size != bytes.size())
        return false;
    std::unique_ptr<char[]> chunk(new char[size_t(chunkSize)]);
    qint64 compared = 0;
    for (;;) {
        const qint64 got = readSome(file, chunk.get(), chunkSize);
        // Unreadable, or grown since its size was taken.
        if (got < 0 || got > size - compared
            || std::memcmp(chunk.get(), bytes.constData() + compared, size_t(got)) != 0)
            return false;
        compared += got;
        // A regular file gives fewer bytes than asked for only at its end.
        if (got < chunkSize)
            return compared == size;
    }
}

} // namespace FileAccess
