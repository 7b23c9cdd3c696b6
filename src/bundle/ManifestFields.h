#ifndef MANIFESTFIELDS_H
#define MANIFESTFIELDS_H

#include "BundleModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

// A key of a manifest that the reader met and does not take: its text, the object it stands in
// and, where the text was read by the scanner, where it stands.
struct UnknownKey
{
    QString key;
    int dependency = -1; // -1: the manifest's own object; else the "Dependencise" element's index
    int offset = -1; // bytes from the start of the JSON text to the key's opening quotation mark;
                     // -1 where the document route read the text, which keeps no places
};

// The keys a reader met and does not take, in the order it met them (the document route's
// order is the object's, by key).
using UnknownKeys = QVector<UnknownKey>;

// The unknown keys of a top-level object as the document route reads it.
UnknownKeys unknownKeysOf(const QJsonObject &manifest);

// What a manifest's JSON text gives a bundle's fields, read straight from the text's bytes with a
// JsonScanner where that gives exactly what ManifestReader::readObject gives for the top-level
// object of QJsonDocument::fromJson: the same texts (null where readObject gives a null text), the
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

    // Reads the JSON text, given as UTF-8, into fields that are empty. With keepUnknownKeys set
    // beforehand, unknownKeys then lists the keys met that the reader does not take (for
    // Members; it is left empty otherwise).
    Outcome read(const QByteArray &json);

    QString name;
    QString version;
    BundleType type = NoType;
    QStringList libraries;
    QVector<DependencySpec> dependencies;
    bool keepUnknownKeys = false;
    UnknownKeys unknownKeys;
};

#endif // MANIFESTFIELDS_H
