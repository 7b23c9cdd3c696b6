#ifndef LIBRARYLOADCACHE_H
#define LIBRARYLOADCACHE_H

#include "IBundleActivator.h"
#include "LibraryVerdict.h"

#include <QHash>
#include <QString>
#include <QVector>

// A bundle whose library did not load, with the loader's words: what a tool shows the user.
// Kept beside the bundles rather than in every one, since only failures have anything to keep.
struct LoadFailure
{
    qint32 position; // the bundle's
    qint32 library; // the entry's place in the bundle's libraries
    QString error;
};

// A bundle whose library a dry run expects not to load, or not to serve, and why.
struct LoadPrediction
{
    qint32 position = -1; // the bundle's
    qint32 library = 0; // the entry's place in the bundle's libraries
    QString path; // the file the loader would be given, as ManifestFormat::libraryPath gives it
    QString candidate; // the 64-bit name looked for first
    LibraryVerdict::Verdict verdict;
};

// What one start learns about the library files its bundles name, so that the file system and
// the loader are asked once per manifest folder and library entry, not once per bundle:
// thousands of bundles in one folder name the same few libraries. A start makes a new one and
// drops it at its end, since files can change between starts. Only BundleLoader (and a dry
// run's prediction of it, which finds the files the same way) reads and fills it; a default
// constructed cache is empty and ready.
//
// A load that failed is never remembered: every bundle that names a library which does not load
// tries it again and gets the loader's own error for it.
struct LibraryLoadCache
{
    using EntryPoint = IBundleActivator *(*)();

    // One library entry as seen from one manifest folder.
    struct Target
    {
        QString path; // what ManifestFormat::libraryPath gives for the entry
        QString loaderPath; // the text for the loader: the file's canonical path, or path
        int library = -1; // index in libraries once loaded, -1 before
        int verdict = -1; // index in verdicts once a dry run judged the file, -1 before
    };

    // A folder that holds manifests.
    struct Folder
    {
        QString path; // absolute, as ManifestFormat::libraryPath works it out
        bool canonicalKnown = false;
        QString canonical; // its canonical path; empty when that cannot stand in for it
        QHash<QString, Target> targets; // by library entry
    };

    // A library file that loaded in this start.
    struct Library
    {
        QString loadedAs; // the text the loader was given
        bool resolved = false; // "getbundle" looked up
        EntryPoint entryPoint = nullptr; // null when the library has none
    };

    // Index in folders by the manifest path's text before its file name; -1 for a text whose
    // folder must be worked out for every manifest.
    QHash<QString, int> folderKeys;
    // The last key looked up and what it gave: bundles go in discovery order within each level of
    // the start order, so most follow a bundle of their own folder.
    QString lastFolderKey;
    int lastFolderIndex = -1;
    // Index in folders by the folder's absolute path.
    QHash<QString, int> folderPaths;
    QVector<Folder> folders;
    // The canonical path of a folder, or an empty text when it has none, by its clean path.
    QHash<QString, QString> canonicalFolders;
    // Whether a file exists, and its loader text, by a path below a canonical folder.
    QHash<QString, bool> existing;
    QHash<QString, QString> loaderPaths;
    QVector<Library> libraries;
    // Index in libraries by the text the library was loaded through.
    QHash<QString, int> loaded;
    // The other Qt major that a file needs, which refuses it before it is loaded, or 0 for a
    // file that is not refused, by its loader text.
    QHash<QString, int> otherQt;
    // A dry run's verdicts on the files, entry point aside, and the index of each file's by its
    // loader text.
    QVector<LibraryVerdict::Verdict> verdicts;
    QHash<QString, int> judged;

    // Every bundle of this start whose library did not load, in loading order.
    QVector<LoadFailure> failures;
};

#endif // LIBRARYLOADCACHE_H
