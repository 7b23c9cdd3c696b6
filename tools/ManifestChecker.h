#ifndef MANIFESTCHECKER_H
#define MANIFESTCHECKER_H

#include "BundleModel.h"
#include "FileAccess.h"

#include <QString>
#include <QStringList>
#include <QVector>

// What one manifest file says, read key by key the way the framework's reader reads it, with
// every reason it is invalid and the warnings about what is valid but almost surely a mistake.
struct ManifestFindings
{
    QString path;
    bool encrypted = false; // the text decrypted with the key into a JSON object
    QString name; // the string values as the reader takes them, empty otherwise
    QString version;
    QString typeText;
    qint32 type = NoType;
    QVector<DependencySpec> dependencies;
    QStringList libraries; // the "LoadDLL" entries that are strings
    QStringList reasons; // empty when the manifest is valid
    QStringList warnings;

    bool isValid() const { return reasons.isEmpty(); }
};

class ManifestChecker
{
public:
    // Reads each manifest through the framework's reader, so with the build's manifest key.
    ManifestFindings check(const QString &path) const;

    // The reason for a manifest whose file the reader could not read, by the reader's account.
    static QString unreadReason(const FileAccess::ReadFailure &failure);
};

#endif // MANIFESTCHECKER_H
