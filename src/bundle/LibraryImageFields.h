#ifndef LIBRARYIMAGEFIELDS_H
#define LIBRARYIMAGEFIELDS_H

#include "LibraryImage.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstring>

// The reading the format readers share: fixed-size fields in the image's byte order, and texts
// that end at a NUL byte, each checked against the file's end. Nothing here trusts an offset or a
// length that the file gives.
class ImageFields
{
public:
    explicit ImageFields(ImageSource &source)
        : source(source)
        , fileSize(source.size())
    {
    }

    void setBigEndian(bool big) { bigEndian = big; }
    qint64 size() const { return fileSize; }

    // True when [offset, offset + length) lies within the file.
    bool holds(quint64 offset, quint64 length) const
    {
        return offset <= quint64(fileSize) && length <= quint64(fileSize) - offset;
    }

    bool block(quint64 offset, quint64 length, QByteArray &out)
    {
        if (!holds(offset, length))
            return false;
        out.resize(int(length));
        return source.read(qint64(offset), qint64(length), out.data());
    }

    template<typename T> bool field(quint64 offset, T &value)
    {
        uchar raw[sizeof(T)];
        if (!holds(offset, sizeof(T))
            || !source.read(qint64(offset), sizeof(T), reinterpret_cast<char *>(raw)))
            return false;
        value = bigEndian ? qFromBigEndian<T>(raw) : qFromLittleEndian<T>(raw);
        return true;
    }

    // A field of a block read before, at a place the caller has checked lies within it.
    template<typename T> T in(const QByteArray &bytes, int at) const
    {
        const uchar *raw = reinterpret_cast<const uchar *>(bytes.constData()) + at;
        return bigEndian ? qFromBigEndian<T>(raw) : qFromLittleEndian<T>(raw);
    }

    // The text at the offset up to its NUL byte, read in steps, at most `limit` bytes; false when
    // no NUL comes within the limit and the file.
    bool text(quint64 offset, quint64 limit, QString &out)
    {
        QByteArray bytes;
        const quint64 step = 256;
        for (quint64 read = 0; read < limit; read += step) {
            const quint64 want = qMin(step, limit - read);
            const quint64 have = offset + read <= quint64(fileSize)
                ? qMin(want, quint64(fileSize) - (offset + read))
                : 0;
            if (have == 0)
                return false;
            QByteArray piece;
            if (!block(offset + read, have, piece))
                return false;
            const int end = piece.indexOf('\0');
            if (end >= 0) {
                bytes.append(piece.constData(), end);
                out = QString::fromUtf8(bytes);
                return true;
            }
            bytes.append(piece);
        }
        return false;
    }

private:
    ImageSource &source;
    qint64 fileSize;
    bool bigEndian = false;
};

// The longest name of a library, a symbol or a folder that the readers take from an image.
constexpr quint64 maximumImageText = 4096;

// Marks the image damaged, saying what is wrong, and returns it.
inline LibraryImage &markDamaged(LibraryImage &image, const QString &what)
{
    image.kind = LibraryImage::Damaged;
    image.damage = what;
    return image;
}

#endif // LIBRARYIMAGEFIELDS_H
