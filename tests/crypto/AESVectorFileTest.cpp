/*
 * Replays published AES and Rijndael vectors from text files, one test per file. Each line is
 * split into mode, optional block size, key, IV, plain text and cipher text, all loaded into a
 * fresh AES object. Block and chained modes are encrypted and then decrypted through the buffer
 * calls, while iterated lines drive the single-block calls directly. A missing file skips its
 * test, but a malformed line or wrong result ends it with the file name and line number.
 */
#include "AES.h"
#include "CryptoTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The published vector sets live outside the repository (NIST CAVP, NESSIE, Gladman); where the
// folder is missing the test says so and skips.
QString testDataFolder()
{
    return QString::fromUtf8(KVX_CRYPTO_TESTDATA);
}

struct VectorFile
{
    const char *name;
    bool hasBlockSize; // Rijndael files carry the block size in the second column
};

class AESVectorFileTest : public ::testing::TestWithParam<VectorFile>
{
};

// Any name other than CBC or CFB selects ECB. ITER names do not reach this function, because the
// caller handles them first.
qint32 modeOf(const QByteArray &name)
{
    if (name == "CBC")
        return Cbc;
    if (name == "CFB")
        return Cfb;
    return Ecb;
}

TEST_P(AESVectorFileTest, EveryVectorHoldsBothWays)
{
    const VectorFile &file = GetParam();
    const QString path = QDir(testDataFolder()).filePath(QString::fromLatin1(file.name));
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "vector file not found: " << path.toStdString()
                     << " (the shared test data folder is absent)";
    QFile input(path);
    ASSERT_TRUE(input.open(QIODevice::ReadOnly | QIODevice::Text));

    int checked = 0;
    int lineNumber = 0;
    while (!input.atEnd()) {
        const QByteArray line = input.readLine().trimmed();
        // Counted before blank and comment lines are skipped, so a failure message gives the real
        // line in the file.
        ++lineNumber;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(' ');
        // Index of the key column. Four columns follow from there (key, IV, plain, cipher), so a
        // line has 5 fields without a block size and 6 with one.
        const int first = file.hasBlockSize ? 2 : 1;
        ASSERT_EQ(fields.size(), first + 4) << file.name << ":" << lineNumber;
        const QByteArray modeName = fields[0];
        const int blockBytes = file.hasBlockSize ? fields[1].toInt() : 16;
        const QByteArray key = QByteArray::fromHex(fields[first]);
        // A "-" means the vector has no IV; zero bytes of one block's length still give setKey a
        // full buffer.
        const QByteArray iv = fields[first + 1] == "-" ? QByteArray(blockBytes, '\0')
                                                       : QByteArray::fromHex(fields[first + 1]);
        const QByteArray plain = QByteArray::fromHex(fields[first + 2]);
        const QByteArray cipher = QByteArray::fromHex(fields[first + 3]);
        const QString where
            = QStringLiteral("%1:%2").arg(QString::fromLatin1(file.name)).arg(lineNumber);

        AES aes;
        aes.setKey(bytesOf(key), bytesOf(iv), key.size(), blockBytes);
        ASSERT_TRUE(aes.isKeyReady()) << where.toStdString();
        QByteArray out(plain.size(), '\0');
        if (modeName.startsWith("ITER")) {
            // ITERn: the single-block cipher applied n times; n inverse steps go back.
            const int times = modeName.mid(4).toInt();
            // The copy shares its data with plain until bytesOf calls data(), which detaches it,
            // so plain stays intact for the last comparison.
            out = plain;
            for (int i = 0; i < times; ++i)
                aes.cipherBlock(bytesOf(out), bytesOf(out));
            ASSERT_EQ(toHex(out), toHex(cipher)) << where.toStdString();
            for (int i = 0; i < times; ++i)
                aes.invCipherBlock(bytesOf(out), bytesOf(out));
            ASSERT_EQ(toHex(out), toHex(plain)) << where.toStdString();
        } else {
            const qint32 mode = modeOf(modeName);
            aes.encryptBuffer(bytesOf(plain), bytesOf(out), quint64(plain.size()), mode);
            ASSERT_EQ(toHex(out), toHex(cipher)) << where.toStdString();
            // Setting key and IV again makes decryption start from the file's IV, whatever state
            // encryption left in the object.
            aes.setKey(bytesOf(key), bytesOf(iv), key.size(), blockBytes);
            aes.decryptBuffer(bytesOf(cipher), bytesOf(out), quint64(cipher.size()), mode);
            ASSERT_EQ(toHex(out), toHex(plain)) << where.toStdString();
        }
        ++checked;
    }
    // Without this, a file holding only comments or blank lines would pass.
    EXPECT_GT(checked, 0) << file.name << " holds no vectors";
}

INSTANTIATE_TEST_SUITE_P(Published, AESVectorFileTest,
                         ::testing::Values(VectorFile { "aes_nist.txt", false },
                                           VectorFile { "aes_extra.txt", false },
                                           VectorFile { "rijndael_gladman.txt", true },
                                           VectorFile { "rijndael_nessie.txt", true },
                                           VectorFile { "rijndael_nessie_iterated.txt", true }),
                         [](const ::testing::TestParamInfo<VectorFile> &info) {
                             std::string name = info.param.name;
                             // GoogleTest does not accept a dot in a parameter name, so
                             // aes_nist.txt becomes aes_nist_txt.
                             for (char &ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name;
                         });

} // namespace
