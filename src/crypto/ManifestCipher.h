#ifndef MANIFESTCIPHER_H
#define MANIFESTCIPHER_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The manifest key this library was built with (the KVX_MANIFEST_KEY build setting): 16 ASCII
// characters whose bytes are the AES-128 key of encrypted manifests. Never log or print it.
QString manifestKey();

// Turns the text of an encrypted manifest back into its JSON text. Never fails: a plain, damaged
// or foreign-key manifest gives an empty text or a text that is not a JSON object.
QString decryptManifestText(const QString &text, const QString &key);
// The same on bytes: text and key as UTF-8, the result as the UTF-8 bytes that were decrypted
// (not checked to be valid UTF-8).
QByteArray decryptManifestBytes(const QByteArray &text, const QByteArray &key);
// decryptManifestBytes with the build's key (manifestKey()), whose schedule is made once for the
// process: for a reader of many manifests. Safe on several threads at once.
QByteArray decryptManifestBytes(const QByteArray &text);
// Produces an encrypted manifest: Base64 of the AES-128-ECB encryption of the padded UTF-8 text.
QString encryptManifestText(const QString &text, const QString &key);

QByteArray decryptText(const QByteArray &text, const QByteArray &key, const QByteArray &chain,
                       qint32 mode);
QByteArray encryptText(const QByteArray &plain, const QByteArray &key, const QByteArray &chain,
                       qint32 mode);
QByteArray base64Decode(const QByteArray &text);
QByteArray base64Encode(const unsigned char *bytes, quint64 length);

#endif // MANIFESTCIPHER_H
