#ifndef AES_H
#define AES_H

#include <QtGlobal>

// How encryptBuffer and decryptBuffer run over a buffer of whole blocks. Any value other than Cbc
// and Cfb acts as Ecb.
enum CipherMode : qint32 { Ecb = 0, Cbc = 1, Cfb = 2 };

// Rijndael with keys of 16, 24 or 32 bytes and blocks of 16, 24 or 32 bytes; with 16-byte blocks
// it is AES. All state is inline: the object may live on the stack, and one object serves one
// thread at a time (it carries the running chain block). Nothing throws and nothing is reported:
// an operation that cannot run (no key, bad sizes, a length of zero or not a multiple of the
// block) returns at once and leaves its output exactly as the caller filled it.
class AES
{
public:
    AES();
    virtual ~AES();

    // key points to keyBytes bytes, chain to blockBytes bytes (the running block of Cbc and Cfb).
    // A null key or a size other than 16, 24 or 32 leaves the object as it was.
    void setKey(const unsigned char *key, const unsigned char *chain, qint32 keyBytes,
                qint32 blockBytes);

    // One block of blockBytes bytes; in and out may be the same buffer.
    void cipherBlock(const unsigned char *in, unsigned char *out);
    void invCipherBlock(const unsigned char *in, unsigned char *out);

    // in and out are buffers of at least length bytes, either the same buffer (the work is then
    // done in place) or buffers that do not overlap. The chain block carries over from one call
    // to the next; only setKey reloads it.
    void encryptBuffer(const unsigned char *in, unsigned char *out, quint64 length, qint32 mode);
    void decryptBuffer(const unsigned char *in, unsigned char *out, quint64 length, qint32 mode);

    // decryptBuffer in Ecb mode, with the same result, by the processor's own AES instructions
    // where it has them and the blocks are 16 bytes (several times faster than the tables, and
    // with no look-up that depends on the data); by the tables otherwise.
    void decryptBlocks(const unsigned char *in, unsigned char *out, quint64 length);

    qint32 getKeyBytes() const { return keyBytes; }
    qint32 getBlockBytes() const { return blockBytes; }
    qint32 getRoundCount() const { return roundCount; }
    bool isKeyReady() const { return keyReady; }

private:
    void encryptBlock16(const unsigned char *in, unsigned char *out) const;
    void decryptBlock16(const unsigned char *in, unsigned char *out) const;
    void encryptBlockWide(const unsigned char *in, unsigned char *out);
    void decryptBlockWide(const unsigned char *in, unsigned char *out);
    bool canRun(quint64 length) const;

    bool keyReady;
    quint32 encRoundKeys[15][8];
    quint32 decRoundKeys[15][8];
    qint32 keyBytes;
    qint32 blockBytes;
    qint32 roundCount;
    unsigned char chain[32];
    quint32 keyWords[8];
    quint32 blockWords[2][8];
};

#endif // AES_H
