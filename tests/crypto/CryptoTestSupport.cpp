/*
 * Converts hex to bytes and back, so failed comparisons print readable text.
 */
#include "CryptoTestSupport.h"

QByteArray fromHex(const char *hex)
{
    const QByteArray text(hex);
    return text == "-" ? QByteArray() : QByteArray::fromHex(text);
}

QString toHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}
