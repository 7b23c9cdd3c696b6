#ifndef BUNDLEMODEL_H
#define BUNDLEMODEL_H

// The values a bundle's record is made of, apart from the record itself, so that the manifest
// reader and the version patterns can name them without pulling in Bundle and everything it
// includes.

#include <QString>
#include <QtGlobal>

// A bundle's progress through the start sequence. Codes are stable: they are what a host or the
// kvx tool reads back.
enum BundleState : qint32 {
    Invalid = 0, // no usable manifest
    Parsed = 1, // manifest read and valid
    Resolved = 2, // every dependency found a bundle, and none of those is Unresolved
    Unresolved = 3, // a dependency found no bundle, directly or through the bundles it uses
    Loading = 4, // loading of the libraries has begun
    Initialized
    = 5, // the library of an Initialize bundle loaded; its activator, if any, initialised
    LoadFailed = 6, // one of the libraries failed to load
    Active = 7 // all libraries loaded (OnlyLoad) or the activator was started (Initialize)
};

enum BundleType : qint32 {
    NoType = 0,
    OnlyLoad = 1, // "onlyLoad": the libraries are loaded, nothing in them is called
    Initialize
    = 2 // "initialize": the first library is loaded and its "getbundle" supplies the activator
};

enum DependencyKind : qint32 { Required = 0, Optional = 1 };

// One entry of a manifest's "Dependencise" array.
struct DependencySpec
{
    QString name; // compared without regard to case
    QString version; // a version pattern; not held to the version form
    DependencyKind kind = Required;
};

class Bundle;

#endif // BUNDLEMODEL_H
