// Manifest decryption and Base64 decoding on arbitrary text, and both round trips: a text without
// NUL survives encryption and decryption, and any bytes survive Base64 encoding and decoding. The
// same input also drives the byte-level layer in every mode, with a key and chain taken from its
// first bytes: one byte for the mode, one for the key's length (short keys included), the key,
// sixteen bytes of chain, then the text.

#include "AES.h"
#include "FuzzSupport.h"
#include "ManifestCipher.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    installFuzzMessageHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const QString key = manifestKey();

    const QByteArray decoded = base64Decode(bytes);
    require(qint64(decoded.size()) <= (qint64(bytes.size()) / 4 + 1) * 3,
            "decoding never grows the text");

    const QString text = QString::fromUtf8(bytes);
    const QString decrypted = decryptManifestText(text, key);
    require(decrypted.size() <= text.toUtf8().size(), "decryption never grows the text");

    const QByteArray encoded
        = base64Encode(reinterpret_cast<const unsigned char *>(bytes.constData()), quint64(size));
    require(encoded.size() == int((size + 2) / 3 * 4), "encoding has the Base64 length");
    require(base64Decode(encoded) == bytes, "Base64 round trip");

    const QString plain = text.left(text.indexOf(QChar(0)));
    require(decryptManifestText(encryptManifestText(plain, key), key) == plain,
            "encryption round trip");

    if (bytes.size() < 2)
        return 0;
    const qint32 mode = qint32(quint8(bytes[0]) % 4); // 3 stands for any unknown mode
    const int keyLength = quint8(bytes[1]) % 32;
    const QByteArray rawKey = bytes.mid(2, keyLength);
    const QByteArray chain = bytes.mid(2 + keyLength, 16);
    const QByteArray rest = bytes.mid(2 + keyLength + 16);
    const QByteArray rawDecrypted = decryptText(rest, rawKey, chain, mode);
    require(rawDecrypted.size() <= base64Decode(rest).size(), "decryption never grows the text");
    const QByteArray rawPlain = rest.left(rest.indexOf('\0'));
    const QByteArray rawEncrypted = encryptText(rawPlain, rawKey, chain, mode);
    if (rawKey.size() >= 16)
        require(decryptText(rawEncrypted, rawKey, chain, mode) == rawPlain,
                "byte-level round trip");
    return 0;
}
