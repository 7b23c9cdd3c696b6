/*
 * Gives tests real files to work on: a temporary folder with helpers that write below it, symbolic
 * links, and manifests as JSON bytes. The folder helpers create missing parents themselves and
 * return absolute paths, so their results can go straight to code under test.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef _WIN32
#include <windows.h>
#endif

TestFolder::TestFolder() = default;

TestFolder::~TestFolder()
{
#ifdef _WIN32
    // This body runs before the destructor of dir. When some file is still held, automatic removal
    // is switched off, so that the member does not try again and warn.
    if (!QDir(dir.path()).removeRecursively())
        dir.setAutoRemove(false);
#endif
}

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
    // Opening a file for writing creates the file but not its folders.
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

bool underWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one of Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

bool makeSymbolicLink(const QString &target, const QString &linkPath)
{
#ifdef _WIN32
    // A relative target counts from the link's folder, not from the working directory. The
    // resolved path serves only the folder check below; the link stores the target as given.
    const QString absoluteTarget
        = QDir(QFileInfo(linkPath).absolutePath()).absoluteFilePath(target);
    DWORD flags = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: developer mode
    // Windows fixes at creation whether a link leads to a file or a folder, so a folder target
    // should exist before its link is made.
    if (QFileInfo(absoluteTarget).isDir())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const std::wstring link = QDir::toNativeSeparators(linkPath).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    if (!CreateSymbolicLinkW(link.c_str(), to.c_str(), flags))
        return false;
    // Wine says yes and makes nothing: only a reparse point there is a link.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFile::link(target, linkPath);
#endif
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
            // value() gives an empty string past the end, so a dependency of one element gets an
            // empty version.
            entry.insert(QStringLiteral("Bundle Name"), dependency.value(0));
            entry.insert(QStringLiteral("Bundle Version"), dependency.value(1));
            if (dependency.size() > 2)
                entry.insert(QStringLiteral("type"), dependency.value(2));
            array.append(entry);
        }
        object.insert(QStringLiteral("Dependencise"), array);
    }
    // The keys come out sorted, whatever the order of insertion.
    return QJsonDocument(object).toJson();
}
