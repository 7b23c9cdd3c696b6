#include "LiteralReading.h"
#include "ManifestReader.h"

#include "Bundle.h"
#include "ManifestCipher.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#else
#include <QTextCodec>
#endif

namespace {

QJsonObject objectOf(const QString &text)
{
    return text.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(text.toUtf8()).object();
}

// The whole file decoded as a text stream decodes it on Qt 5: UTF-8 unless a byte-order mark says
// UTF-16 or UTF-32. Qt 6 has no text codecs; its decoders give Qt 5's text when UTF-8 is decoded
// without state (so that a sequence cut off at the end is replaced, not held back) and UTF-16 and
// UTF-32 with state (so that an incomplete unit at the end is dropped, not replaced).
QString streamText(const QByteArray &bytes)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const auto encoding = QStringConverter::encodingForData(bytes);
    if (!encoding || *encoding == QStringConverter::Utf8)
        return QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless)
            .decode(bytes);
    return QStringDecoder(*encoding).decode(bytes);
#else
    return QTextCodec::codecForUtfText(bytes, QTextCodec::codecForMib(106))->toUnicode(bytes);
#endif
}

} // namespace

bool readManifestLiterally(const QString &path, Bundle &bundle)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = file.readAll();
    const QString text = bytes.isEmpty() ? QString() : streamText(bytes);
    QJsonObject object = objectOf(decryptManifestText(text, manifestKey()));
    if (object.isEmpty())
        object = objectOf(text);
    ManifestReader::readObject(bundle, object);
    return true;
}

void readManifestFields(Bundle &bundle, const QString &path)
{
    QByteArray bytes;
    if (readManifestFile(path, bytes) == FileAccess::ReadOutcome::Unopenable)
        return;
    Bundle read;
    ManifestReader::load(read, path);
    bundle.setFields(read.getName(), read.getVersion(), read.getType(),
                     bundle.getLibraries() + read.getLibraries(),
                     bundle.getDependencies() + read.getDependencies());
}
