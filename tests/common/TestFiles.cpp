#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

TestFolder::TestFolder() = default;

QString TestFolder::path() const
{
    return dir.path();
}

QString TestFolder::filePath(const QString &relative) const
{
    return dir.filePath(relative);
}

QString TestFolder::write(const QString &relative, const QByteArray &bytes) const
{
    const QString target = dir.filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return QFileInfo(target).absoluteFilePath();
}

QString TestFolder::mkdir(const QString &relative) const
{
    const QString target = dir.filePath(relative);
    QDir().mkpath(target);
    return QFileInfo(target).absoluteFilePath();
}

QByteArray manifestJson(const QString &name, const QString &version, const QString &type,
                        const QStringList &libraries, const QList<QStringList> &dependencies)
{
    QJsonObject object;
    object.insert(QStringLiteral("Bundle Name"), name);
    object.insert(QStringLiteral("Bundle Version"), version);
    if (!type.isEmpty())
        object.insert(QStringLiteral("BundleType"), type);
    if (!libraries.isEmpty())
        object.insert(QStringLiteral("LoadDLL"), QJsonArray::fromStringList(libraries));
    if (!dependencies.isEmpty()) {
        QJsonArray array;
        // Each dependency is {name, pattern[, type]}.
        for (const QStringList &dependency : dependencies) {
            QJsonObject entry;
            entry.insert(QStringLiteral("Bundle Name"), dependency.value(0));
            entry.insert(QStringLiteral("Bundle Version"), dependency.value(1));
            if (dependency.size() > 2)
                entry.insert(QStringLiteral("type"), dependency.value(2));
            array.append(entry);
        }
        object.insert(QStringLiteral("Dependencise"), array);
    }
    return QJsonDocument(object).toJson();
}
