#include "Commands.h"

#include "Bundle.h"
#include "Console.h"
#include "FileAccess.h"
#include "FileWriting.h"
#include "FrameWork.h"
#include "HtmlReport.h"
#include "ManifestCipher.h"
#include "ManifestReader.h"
#include "ReportWriter.h"
#include "StartAnalysis.h"
#include "StartProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

void warn(const CommandOptions &options, const QStringList &warnings)
{
    for (const QString &warning : warnings)
        Console::err(QStringLiteral("kvx %1: warning: %2\n").arg(options.command, warning));
}

// The report of a large installation takes a good while to free, and the process ends as soon as
// it has been written: so it stays reachable to the end, as the framework's objects do.
const StartReport &kept(StartReport &&report)
{
    struct Kept
    {
        StartReport report;
        Kept *earlier;
    };
    static Kept *latest = nullptr;
    latest = new Kept { std::move(report), latest };
    return latest->report;
}

// The exit code of a report: 3 when a bundle ended the start's process before the start was
// over, else 0 when everything started (or would), 1 when not.
int exitCode(const StartReport &result)
{
    if (result.end.early)
        return 3;
    return result.allStarted() ? 0 : 1;
}

// What a real start's early end is, said once on standard error beside the report.
void tellEnd(const CommandOptions &options, const StartReport &result)
{
    if (result.end.early)
        Console::err(QStringLiteral("kvx %1: %2\n").arg(options.command, result.end.text));
}

int report(const CommandOptions &options, const StartReport &result)
{
    if (!result.error.isEmpty()) {
        Console::err(QStringLiteral("kvx %1: %2\n").arg(options.command, result.error));
        return 1;
    }
    warn(options, result.warnings);
    tellEnd(options, result);
    if (options.json)
        ReportWriter::writeJson(result, stdout);
    else
        Console::out(ReportWriter::table(result, Console::colourEnabled()));
    return exitCode(result);
}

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

// A real start runs in a process of its own, kvx on the same command line, which prints what
// this process would have printed. True, with its exit code, when it did, or when it ended while
// printing (saying so); false, with the report of a start that ended early, when this process
// must explain it.
bool startInOwnProcess(const CommandOptions &options, int *exitCode, StartReport *ended)
{
    StartProcess process;
    if (!process.begin(QCoreApplication::arguments().mid(1), options.recordPath)) {
        ended->ran = true;
        ended->error = process.error();
        return false;
    }
    const StartProcess::End end = process.finish();
    const ProgressBoard::Reading &board = end.board;
    if (board.reported) {
        // Its report is out whole; whatever ended the process after that is worth a word.
        if (end.crashed || end.exitCode > 3)
            Console::err(QStringLiteral("kvx %1: warning: the start's process ended badly after "
                                        "its report: %2\n")
                             .arg(options.command, end.how));
        *exitCode = end.crashed ? 3 : end.exitCode;
        return true;
    }
    if (board.finished) {
        Console::err(QStringLiteral("kvx %1: the start's process ended while it printed its "
                                    "report: %2\n")
                         .arg(options.command, end.how));
        *exitCode = 3;
        return true;
    }
    // Without a board it ran no start: it said why itself.
    if (!board.valid && !end.crashed) {
        *exitCode = end.exitCode == 0 ? 1 : end.exitCode;
        return true;
    }
    *ended = StartAnalysis::explainEarlyEnd(options.operands, process, end, options.recordPath);
    return false;
}

// The framework passes over a folder that does not exist without a word; to the tool it is an
// error, as a mistyped folder mostly is. True when every folder named is one.
bool foldersExist(const CommandOptions &options)
{
    bool all = true;
    for (const QString &folder : options.operands) {
        const QFileInfo info(folder);
        if (info.isDir())
            continue;
        all = false;
        Console::err(
            info.exists()
                ? QStringLiteral("kvx %1: %2 is not a folder\n").arg(options.command, folder)
                : QStringLiteral("kvx %1: no folder %2\n").arg(options.command, folder));
    }
    return all;
}

// Why a file could not be written, for "cannot write PATH: ...".
QString writeFailure(const FileAccess::WriteResult &result)
{
    switch (result.outcome) {
    case FileAccess::WriteOutcome::NotRegularFile:
        return QStringLiteral("it is not a regular file (a FIFO, a device or a socket), so it is "
                              "left as it is");
    case FileAccess::WriteOutcome::Folder:
        return QStringLiteral("it is a folder");
    case FileAccess::WriteOutcome::LinkRefused:
        return QStringLiteral("the link %1 belongs to another user, so it is not followed")
            .arg(result.link);
    case FileAccess::WriteOutcome::NoFolder:
        return QStringLiteral("its folder does not exist");
    case FileAccess::WriteOutcome::Written:
    case FileAccess::WriteOutcome::Failed:
        break;
    }
    return result.error != 0 ? qt_error_string(result.error)
                             : QStringLiteral("the system refused to write it");
}

} // namespace

int Commands::plan(const CommandOptions &options)
{
    const bool folders = foldersExist(options);
    const int code
        = report(options, kept(StartAnalysis::plan(options.operands, options.recordPath)));
    return folders ? code : 1;
}

int Commands::run(const CommandOptions &options)
{
    // A start over part of an installation would rewrite the record with part of its selection.
    if (!foldersExist(options)) {
        Console::err(QStringLiteral("kvx run: nothing started, and the record left as it was\n"));
        return 1;
    }
    if (!StartProcess::inChild()) {
        int exitCode = 0;
        StartReport ended;
        if (startInOwnProcess(options, &exitCode, &ended))
            return exitCode;
        return report(options, kept(std::move(ended)));
    }
    return report(options, kept(StartAnalysis::run(options.operands, options.recordPath)));
}

int Commands::graph(const CommandOptions &options)
{
    const bool folders = foldersExist(options);
    const StartReport result = StartAnalysis::plan(options.operands, options.recordPath);
    if (!result.error.isEmpty()) {
        Console::err(QStringLiteral("kvx graph: %1\n").arg(result.error));
        return 1;
    }
    warn(options, result.warnings);
    Console::out(ReportWriter::dot(result));
    return folders && result.allStarted() ? 0 : 1;
}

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

int Commands::reportPage(const CommandOptions &options)
{
    StartReport result;
    // Told by whichever process runs the start, once.
    bool folders = true;
    if (options.run && !StartProcess::inChild()) {
        // The start's process writes the page; this one only when the start ended early.
        int exitCode = 0;
        if (startInOwnProcess(options, &exitCode, &result))
            return exitCode;
    } else {
        folders = foldersExist(options);
        result = options.run ? StartAnalysis::run(options.operands, options.recordPath)
                             : StartAnalysis::plan(options.operands, options.recordPath);
    }
    if (!result.error.isEmpty()) {
        Console::err(QStringLiteral("kvx report: %1\n").arg(result.error));
        return 1;
    }
    warn(options, result.warnings);
    tellEnd(options, result);
    // The page is read later and elsewhere: it says itself what the terminal was told.
    for (const QString &folder : options.operands) {
        const QFileInfo info(folder);
        if (!info.isDir())
            result.warnings.prepend(info.exists() ? QStringLiteral("%1 is not a folder").arg(folder)
                                                  : QStringLiteral("no folder %1").arg(folder));
    }
    const QString path
        = options.outputPath.isEmpty() ? QStringLiteral("kvx-report.html") : options.outputPath;
    HtmlReportContext context;
    context.folders = options.operands;
    context.recordPath = options.recordPath;
    context.made = QDateTime::currentDateTimeUtc();
    // Written beside and renamed, as the record is: an earlier page is never left half
    // overwritten, and nothing but a regular file is ever replaced.
    const FileAccess::WriteResult written
        = FileAccess::writeFile(path, HtmlReport::page(result, context));
    if (!written.written()) {
        Console::err(
            QStringLiteral("kvx report: cannot write %1: %2\n").arg(path, writeFailure(written)));
        return 1;
    }
    Console::out(QStringLiteral("kvx report: wrote %1 (%2 bundles)\n")
                     .arg(Console::printable(path))
                     .arg(result.bundles.size()));
    // A folder that does not exist makes a failure of a page that would otherwise say all started.
    const int code = exitCode(result);
    return folders || code != 0 ? code : 1;
}
