#include "ManifestCipher.h"

#include "ManifestKey.h"

QString manifestKey()
{
    return QString::fromLatin1(KVX_MANIFEST_KEY_TEXT);
}

// The cipher itself is not built yet: no text decrypts, so every manifest is read as plain JSON.
QString decryptManifestText(const QString &text, const QString &key)
{
    Q_UNUSED(text);
    Q_UNUSED(key);
    return QString();
}

QString encryptManifestText(const QString &text, const QString &key)
{
    Q_UNUSED(text);
    Q_UNUSED(key);
    return QString();
}

QByteArray decryptText(const QByteArray &, const QByteArray &, const QByteArray &, qint32)
{
    return QByteArray();
}

QByteArray encryptText(const QByteArray &, const QByteArray &, const QByteArray &, qint32)
{
    return QByteArray();
}

QByteArray base64Decode(const QByteArray &)
{
    return QByteArray();
}

QByteArray base64Encode(const unsigned char *, quint64)
{
    return QByteArray();
}
