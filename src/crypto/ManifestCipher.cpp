#include "ManifestCipher.h"

#include "AES.h"
#include "ManifestKey.h"
#include "TextDecoding.h"

#include <cstring>
#include <limits>

namespace {

constexpr char base64Alphabet[]
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in base64Alphabet, or 0xff for every byte that ends the Base64 text ("=",
// white space, anything outside the alphabet).
struct DecodeTable
{
    quint8 v[256];
};

constexpr DecodeTable makeDecodeTable()
{
    DecodeTable table {};
    for (int i = 0; i < 256; ++i)
        table.v[i] = 0xff;
    for (int i = 0; i < 64; ++i)
        table.v[quint8(base64Alphabet[i])] = quint8(i);
    return table;
}

constexpr DecodeTable decodeTable = makeDecodeTable();

const unsigned char zeroChain[16] = {};

// The first 16 bytes of key, or null when there are fewer: a short key cannot be used, and setKey
// leaves the cipher without a key on null, so nothing gets encrypted or decrypted with bytes read
// past the end of the key.
const unsigned char *keyBytesOf(const QByteArray &key)
{
    return key.size() >= 16 ? reinterpret_cast<const unsigned char *>(key.constData()) : nullptr;
}

// setKey reads 16 chain bytes; a shorter chain is completed with zero bytes.
void chainBytesOf(const QByteArray &chain, unsigned char (&block)[16])
{
    std::memset(block, 0, sizeof block);
    std::memcpy(block, chain.constData(), size_t(qMin(chain.size(), 16)));
}

// Decoding stops at the first character outside the alphabet, so a text starting with one (any
// plain JSON text) decodes to no bytes, and no bytes decrypt to nothing.
bool isBase64Start(const QByteArray &text)
{
    return !text.isEmpty() && !(decodeTable.v[quint8(text.at(0))] & 0x80);
}

// Decodes, decrypts and unpads in the one buffer the decoding gives, which is then the result:
// no copy is made on the way. A QByteArray ends in a zero byte beyond its size, so the length
// cut below always finds one.
QByteArray decryptWith(AES &cipher, const QByteArray &text, qint32 mode)
{
    QByteArray plain = base64Decode(text);
    const int length = plain.size();
    if (length == 0)
        return plain;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(plain.data());
    // Does nothing when the length is ragged: the unpadding then runs on the decoded bytes.
    if (mode == Ecb)
        cipher.decryptBlocks(bytes, bytes, quint64(length));
    else
        cipher.decryptBuffer(bytes, bytes, quint64(length), mode);

    // Stored manifests rely on this exact rule: the last byte read as signed, any value from 1 to
    // the length accepted, a mismatch inside the padding clearing everything.
    const int v = qint8(bytes[length - 1]);
    if (v >= 1 && v <= length) {
        for (int i = length - 1; i >= length - v; --i) {
            if (bytes[i] != v) {
                std::memset(bytes, 0, size_t(length));
                break;
            }
            bytes[i] = 0;
        }
    }
    plain.truncate(int(qstrnlen(plain.constData(), uint(length))));
    return plain;
}

} // namespace

QString manifestKey()
{
    return QString::fromLatin1(KVX_MANIFEST_KEY_TEXT);
}

QString decryptManifestText(const QString &text, const QString &key)
{
    const QByteArray chain(reinterpret_cast<const char *>(zeroChain), 16);
    const QByteArray plain = decryptText(text.toUtf8(), key.toUtf8(), chain, Ecb);
    return utf8Text(plain);
}

QByteArray decryptManifestBytes(const QByteArray &text, const QByteArray &key)
{
    return decryptText(text, key,
                       QByteArray::fromRawData(reinterpret_cast<const char *>(zeroChain), 16), Ecb);
}

QByteArray decryptManifestBytes(const QByteArray &text)
{
    if (!isBase64Start(text))
        return QByteArray();
    // The schedule of the build's key is made once; each call works on its own copy, which
    // costs less than making the schedule again and leaves the threads nothing to share.
    static const AES prepared = [] {
        AES cipher;
        const QByteArray key = manifestKey().toUtf8();
        cipher.setKey(keyBytesOf(key), zeroChain, 16, 16);
        return cipher;
    }();
    AES cipher = prepared;
    return decryptWith(cipher, text, Ecb);
}

QString encryptManifestText(const QString &text, const QString &key)
{
    const QByteArray chain(reinterpret_cast<const char *>(zeroChain), 16);
    return QString::fromLatin1(encryptText(text.toUtf8(), key.toUtf8(), chain, Ecb));
}

QByteArray decryptText(const QByteArray &text, const QByteArray &key, const QByteArray &chain,
                       qint32 mode)
{
    if (!isBase64Start(text))
        return QByteArray();
    unsigned char chainBlock[16];
    chainBytesOf(chain, chainBlock);
    AES cipher;
    cipher.setKey(keyBytesOf(key), chainBlock, 16, 16);
    return decryptWith(cipher, text, mode);
}

QByteArray encryptText(const QByteArray &plain, const QByteArray &key, const QByteArray &chain,
                       qint32 mode)
{
    const unsigned char *keyData = keyBytesOf(key);
    if (!keyData)
        return QByteArray();
    const int size = plain.size();
    if (size > std::numeric_limits<int>::max() - 64)
        return QByteArray();
    const int n = (size / 16 + 1) * 16;
    QByteArray in(n + 1, '\0');
    std::memcpy(in.data(), plain.constData(), size_t(size));
    std::memset(in.data() + size, n - size, size_t(n - size));
    QByteArray out(n + 1, '\0');

    unsigned char chainBlock[16];
    chainBytesOf(chain, chainBlock);
    AES cipher;
    cipher.setKey(keyData, chainBlock, 16, 16);
    unsigned char *outBytes = reinterpret_cast<unsigned char *>(out.data());
    cipher.encryptBuffer(reinterpret_cast<const unsigned char *>(in.constData()), outBytes,
                         quint64(n), mode);
    return base64Encode(outBytes, quint64(n));
}

QByteArray base64Decode(const QByteArray &text)
{
    const quint8 *chars = reinterpret_cast<const quint8 *>(text.constData());
    const int size = text.size();
    QByteArray result;
    result.resize(size / 4 * 3 + 3);
    quint8 *out = reinterpret_cast<quint8 *>(result.data());
    int written = 0;
    int i = 0;
    // Whole groups first: one OR of the four values tells whether the group holds a stop.
    for (; i + 4 <= size; i += 4) {
        const quint32 a = decodeTable.v[chars[i]];
        const quint32 b = decodeTable.v[chars[i + 1]];
        const quint32 c = decodeTable.v[chars[i + 2]];
        const quint32 d = decodeTable.v[chars[i + 3]];
        if ((a | b | c | d) & 0x80)
            break;
        const quint32 group = (a << 18) | (b << 12) | (c << 6) | d;
        out[written] = quint8(group >> 16);
        out[written + 1] = quint8(group >> 8);
        out[written + 2] = quint8(group);
        written += 3;
    }
    // The last, incomplete group: up to three characters before the end or the first stop.
    quint32 values[4] = {};
    int count = 0;
    for (; i < size && count < 4; ++i) {
        const quint8 value = decodeTable.v[chars[i]];
        if (value & 0x80)
            break;
        values[count++] = value;
    }
    if (count >= 2)
        out[written++] = quint8((values[0] << 2) | (values[1] >> 4));
    if (count >= 3)
        out[written++] = quint8(((values[1] & 0x0f) << 4) | (values[2] >> 2));
    result.truncate(written);
    return result;
}

QByteArray base64Encode(const unsigned char *bytes, quint64 length)
{
    QByteArray result;
    // A QByteArray holds at most INT_MAX bytes; longer input has no Base64 text to return.
    if (!bytes || length == 0 || length > quint64(std::numeric_limits<int>::max() - 8) / 4 * 3)
        return result;
    result.resize(int((length + 2) / 3 * 4));
    char *out = result.data();
    quint64 i = 0;
    for (; i + 3 <= length; i += 3) {
        const quint32 group
            = (quint32(bytes[i]) << 16) | (quint32(bytes[i + 1]) << 8) | bytes[i + 2];
        *out++ = base64Alphabet[group >> 18];
        *out++ = base64Alphabet[(group >> 12) & 0x3f];
        *out++ = base64Alphabet[(group >> 6) & 0x3f];
        *out++ = base64Alphabet[group & 0x3f];
    }
    const quint64 left = length - i;
    if (left > 0) {
        const quint32 group
            = (quint32(bytes[i]) << 16) | (left == 2 ? quint32(bytes[i + 1]) << 8 : 0);
        *out++ = base64Alphabet[group >> 18];
        *out++ = base64Alphabet[(group >> 12) & 0x3f];
        *out++ = left == 2 ? base64Alphabet[(group >> 6) & 0x3f] : '=';
        *out++ = '=';
    }
    return result;
}
