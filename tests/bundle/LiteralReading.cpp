#include "LiteralReading.h"

#include "Bundle.h"
#include "ManifestCipher.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>

namespace {

QJsonObject objectOf(const QString &text)
{
    return text.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

bool readManifestLiterally(const QString &path, Bundle &bundle)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = file.readAll();
    const QString text = bytes.isEmpty()
        ? QString()
        : QTextCodec::codecForUtfText(bytes, QTextCodec::codecForMib(106))->toUnicode(bytes);
    QJsonObject object = objectOf(decryptManifestText(text, manifestKey()));
    if (object.isEmpty())
        object = objectOf(text);
    bundle.parseManifest(object);
    return true;
}
