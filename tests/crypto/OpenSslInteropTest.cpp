#include "ManifestCipher.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// The openssl command-line tool as an independent peer: what it encrypts we decrypt, and the
// other way round.
class OpenSslInteropTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (program.isEmpty())
            GTEST_SKIP() << "openssl is not on PATH; interop with it is not checked";
    }

    // Runs openssl enc for AES-128-ECB with Base64 on one line; false if it did not finish well.
    bool runEnc(bool decrypt, const QByteArray &input, QByteArray *output) const
    {
        QStringList arguments { QStringLiteral("enc"),
                                QStringLiteral("-aes-128-ecb"),
                                QStringLiteral("-nosalt"),
                                QStringLiteral("-K"),
                                QString::fromLatin1(key.toLatin1().toHex()),
                                QStringLiteral("-base64"),
                                QStringLiteral("-A") };
        if (decrypt)
            arguments.insert(1, QStringLiteral("-d"));
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            return false;
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            return false;
        *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString program;
    const QString key = QStringLiteral("Interop-Key-16by");
};

// A text of exactly the given number of UTF-8 bytes; from 17 bytes on it holds non-ASCII
// characters (two- and three-byte sequences).
QString textOfBytes(int size)
{
    const QString pieces[] = { QStringLiteral("{\"a\":1}"), QStringLiteral("é"),
                               QStringLiteral("東"), QStringLiteral("x") };
    QString text;
    int bytes = 0;
    int i = 0;
    while (bytes < size) {
        QString piece = size >= 17 ? pieces[i++ % 4] : QStringLiteral("x");
        if (bytes + piece.toUtf8().size() > size)
            piece = QStringLiteral("x");
        text += piece;
        bytes += piece.toUtf8().size();
    }
    return text;
}

TEST_P(OpenSslInteropTest, OpensslEncryptsWeDecrypt)
{
    const QString text = textOfBytes(GetParam());
    ASSERT_EQ(text.toUtf8().size(), GetParam());
    QByteArray encrypted;
    ASSERT_TRUE(runEnc(false, text.toUtf8(), &encrypted));
    // openssl ends its one line with a line break, which the decoder ignores.
    EXPECT_EQ(decryptManifestText(QString::fromLatin1(encrypted), key), text);
    EXPECT_EQ(QString::fromLatin1(encrypted).trimmed(), encryptManifestText(text, key));
}

TEST_P(OpenSslInteropTest, WeEncryptOpensslDecrypts)
{
    const QString text = textOfBytes(GetParam());
    QByteArray decrypted;
    ASSERT_TRUE(runEnc(true, encryptManifestText(text, key).toLatin1() + '\n', &decrypted));
    EXPECT_EQ(QString::fromUtf8(decrypted), text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OpenSslInteropTest, ::testing::Values(0, 15, 16, 17, 33, 400));

} // namespace
