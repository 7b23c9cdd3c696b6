#include "Commands.h"

#include "Console.h"
#include "FileAccess.h"
#include "ManifestCipher.h"
#include "ManifestReader.h"

#include <QFile>
#include <QFileInfo>

// The commands that turn a manifest into its encrypted form and back.

namespace {

// Input and key files are read up to a bound on the bytes actually read: a file under /proc
// reports a size of 0 and gives data without end.
bool readInput(const CommandOptions &options, QByteArray *bytes)
{
    const QString path = options.operands.value(0);
    bool read = false;
    if (path.isEmpty() || path == QLatin1String("-")) {
        QFile file;
        if (file.open(stdin, QIODevice::ReadOnly)) {
            bytes->clear();
            while (bytes->size() <= maximumManifestSize) {
                const QByteArray chunk
                    = file.read(qMin<qint64>(1 << 20, maximumManifestSize + 1 - bytes->size()));
                if (chunk.isEmpty())
                    break;
                bytes->append(chunk);
            }
            read = bytes->size() <= maximumManifestSize;
        }
    } else {
        read = FileAccess::readRegularFile(path, maximumManifestSize, *bytes)
            == FileAccess::ReadOutcome::Read;
    }
    if (!read) {
        Console::err(
            QStringLiteral("kvx %1: cannot read %2\n")
                .arg(options.command, path.isEmpty() ? QStringLiteral("standard input") : path));
        return false;
    }
    return true;
}

// The key comes from the build, or from a file: never from the command line, where other users
// of the machine can read it, and it is never printed.
bool loadKey(const CommandOptions &options, QString *key)
{
    if (options.keyFile.isEmpty()) {
        *key = manifestKey();
        return true;
    }
    // A key file is 16 characters and a line break; a longer one is read far enough to say so.
    constexpr qint64 keyFileBound = 4096;
    QByteArray bytes;
    const FileAccess::ReadOutcome read
        = FileAccess::readRegularFile(options.keyFile, keyFileBound, bytes);
    const bool tooLong = read == FileAccess::ReadOutcome::Unopenable
        && QFileInfo(options.keyFile).isFile() && QFileInfo(options.keyFile).size() > keyFileBound;
    if (read != FileAccess::ReadOutcome::Read && !tooLong) {
        Console::err(QStringLiteral("kvx %1: cannot read the key file %2\n")
                         .arg(options.command, options.keyFile));
        return false;
    }
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    bool ascii = bytes.size() == 16;
    for (char c : qAsConst(bytes))
        ascii = ascii && c >= 0x20 && c <= 0x7e;
    if (!ascii) {
        Console::err(
            QStringLiteral("kvx %1: the key file %2 must hold exactly 16 ASCII characters\n")
                .arg(options.command, options.keyFile));
        return false;
    }
    *key = QString::fromLatin1(bytes);
    return true;
}

} // namespace

int Commands::encrypt(const CommandOptions &options)
{
    QString key;
    QByteArray input;
    if (!loadKey(options, &key) || !readInput(options, &input))
        return 1;
    const QString encrypted = encryptManifestText(QString::fromUtf8(input), key);
    if (encrypted.isEmpty()) {
        Console::err(QStringLiteral("kvx encrypt: this build cannot encrypt\n"));
        return 1;
    }
    Console::out(encrypted + QLatin1Char('\n'));
    return 0;
}

int Commands::decrypt(const CommandOptions &options)
{
    QString key;
    QByteArray input;
    if (!loadKey(options, &key) || !readInput(options, &input))
        return 1;
    const QString text = QString::fromUtf8(input);
    const QString plain = decryptManifestText(text, key);
    // An empty result is a failure unless the input really is the encrypted empty text.
    if (plain.isEmpty() && text.trimmed() != encryptManifestText(QString(), key)) {
        Console::err(
            QStringLiteral("kvx decrypt: not an encrypted manifest, or made with another key\n"));
        return 1;
    }
    // A wrong key now and then passes the padding check; what comes out is then no text.
    for (const QChar c : plain) {
        const bool control = c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\r')
            && c != QLatin1Char('\t');
        if (control || c == QChar::ReplacementCharacter) {
            Console::err(QStringLiteral("kvx decrypt: the text does not decrypt with this key\n"));
            return 1;
        }
    }
    Console::outBytes(plain.toUtf8());
    return 0;
}
