#ifndef CRYPTOTESTSUPPORT_H
#define CRYPTOTESTSUPPORT_H

#include <QByteArray>
#include <QString>

// Hex text (either case, no separators; "-" for none) to bytes.
QByteArray fromHex(const char *hex);
QString toHex(const QByteArray &bytes);

inline const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

inline unsigned char *bytesOf(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

#endif // CRYPTOTESTSUPPORT_H
