#include "TextDecoding.h"

#include <QChar>

#include <cstring>

QString utf8Text(const QByteArray &bytes)
{
    const int size = int(qstrnlen(bytes.constData(), uint(bytes.size())));
    return QString::fromUtf8(bytes.constData(), size);
}

namespace {

enum class Form { Utf8, Utf16BigEndian, Utf16LittleEndian, Utf32BigEndian, Utf32LittleEndian };

// The byte-order marks in the order Qt 5's text streams look for them: a UTF-32 little-endian
// mark begins with the UTF-16 little-endian one.
Form formOf(const unsigned char *data, int size)
{
    if (size >= 4) {
        if (std::memcmp(data, "\x00\x00\xfe\xff", 4) == 0)
            return Form::Utf32BigEndian;
        if (std::memcmp(data, "\xff\xfe\x00\x00", 4) == 0)
            return Form::Utf32LittleEndian;
    }
    if (size >= 2) {
        if (data[0] == 0xfe && data[1] == 0xff)
            return Form::Utf16BigEndian;
        if (data[0] == 0xff && data[1] == 0xfe)
            return Form::Utf16LittleEndian;
    }
    return Form::Utf8;
}

QString utf16Text(const unsigned char *data, int size, bool bigEndian)
{
    QString text(size / 2, Qt::Uninitialized);
    ushort *out = reinterpret_cast<ushort *>(text.data());
    for (int i = 0; i + 1 < size; i += 2)
        *out++
            = bigEndian ? ushort(data[i] << 8 | data[i + 1]) : ushort(data[i + 1] << 8 | data[i]);
    return text;
}

// Code points beyond the BMP become surrogate pairs computed without a range check, so a value
// above U+10FFFF gives the pair that Qt 5's decoder gives for it.
QString utf32Text(const unsigned char *data, int size, bool bigEndian)
{
    QString text;
    text.reserve(size / 2);
    for (int i = 0; i + 3 < size; i += 4) {
        const quint32 code = bigEndian ? quint32(data[i]) << 24 | quint32(data[i + 1]) << 16
                | quint32(data[i + 2]) << 8 | data[i + 3]
                                       : quint32(data[i + 3]) << 24 | quint32(data[i + 2]) << 16
                | quint32(data[i + 1]) << 8 | data[i];
        if (code >= 0x10000) {
            text.append(QChar(ushort((code >> 10) + 0xd7c0)));
            text.append(QChar(ushort(code % 0x400 + 0xdc00)));
        } else {
            text.append(QChar(ushort(code)));
        }
    }
    return text;
}

} // namespace

QString unicodeText(const QByteArray &bytes)
{
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const int size = bytes.size();
    switch (formOf(data, size)) {
    case Form::Utf32BigEndian:
        return utf32Text(data + 4, size - 4, true);
    case Form::Utf32LittleEndian:
        return utf32Text(data + 4, size - 4, false);
    case Form::Utf16BigEndian:
        return utf16Text(data + 2, size - 2, true);
    case Form::Utf16LittleEndian:
        return utf16Text(data + 2, size - 2, false);
    case Form::Utf8:
        break;
    }
    return QString::fromUtf8(bytes.constData(), size);
}
