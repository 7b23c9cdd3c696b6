#ifndef LIBRARYLOCATOR_H
#define LIBRARYLOCATOR_H

#include "LibraryLoadCache.h"

#include <QString>

// Where the library files that manifests name are, and their loading: a start loads each file
// once, and asks the file system about each folder once, however many manifests name it.
namespace LibraryLocator {

// The absolute folder of a manifest, which its library entries are relative to.
QString manifestFolder(const QString &manifestPath);

// The file to load for an entry of a manifest in the folder (an absolute path), the 64-bit build
// when one is installed beside it.
QString libraryPathIn(const QString &folder, const QString &library);

// Loads the library for the entry and, when entryPoint is given, looks up "getbundle" in it.
// False, with the loader's error in error when that is given, when the library does not load.
bool loadLibrary(const QString &manifestPath, const QString &entry, LibraryLoadCache *cache,
                 LibraryLoadCache::EntryPoint *entryPoint, QString *error);

// What a dry run expects of loading the entry, without loading anything: false when nothing
// the files tell stands against it; true with the prediction's path, candidate and verdict
// filled otherwise. entryPoint: the entry is an "initialize" bundle's, whose library must export
// "getbundle" to serve.
bool predictLibrary(const QString &manifestPath, const QString &entry, LibraryLoadCache &cache,
                    bool entryPoint, const LibraryVerdict::SearchPath &search,
                    LoadPrediction &prediction);

} // namespace LibraryLocator

#endif // LIBRARYLOCATOR_H
