#ifndef MANIFESTFIELDS_H
#define MANIFESTFIELDS_H

#include "BundleModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// What a manifest's JSON text gives a bundle's fields, read straight from the text's bytes with a
// JsonScanner where that gives exactly what Bundle::parseManifest gives for the top-level object
// of QJsonDocument::fromJson: the same texts (null where parseManifest gives a null text), the
// same type and kinds, the same lists in the same order.
struct ManifestFields
{
    enum Outcome {
        // A top-level object with at least one member; the fields hold what it gives.
        Members,
        // No text, a top-level value other than an object, or an object without members; the
        // fields are left as they were.
        NoMembers,
        // The text is outside what the scanner reads (or is not JSON at all): the fields hold
        // nothing usable and the text must be read through QJsonDocument.
        NotHandled
    };

    // Reads the JSON text, given as UTF-8, into fields that are empty.
    Outcome read(const QByteArray &json);

    QString name;
    QString version;
    BundleType type = NoType;
    QStringList libraries;
    QVector<DependencySpec> dependencies;
};

#endif // MANIFESTFIELDS_H
