#ifndef LIBRARYVERDICT_H
#define LIBRARYVERDICT_H

#include "LibraryImage.h"
#include "LoaderSearch.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The framework's own reading of a library file, without loading it: what the system's loader
// would make of it, as far as the file and the loader's search path tell. Activation asks it
// whether a library is built for another Qt before it loads one (loading a second Qt Core into
// the process brings it down), and a dry run asks it why a library would not load.
//
// LibraryVerdict.cpp holds the portable rules; LibraryVerdict_unix.cpp (ELF, or Mach-O
// on macOS) and LibraryVerdict_win.cpp (PE) read the platform's own format;
// LibraryVerdict_qt.cpp, for any other platform, reads nothing and so finds nothing. Where the
// loader looks for the libraries that an image needs is LoaderSearch's.
namespace LibraryVerdict {

// Why a library would not load, or would load and not serve, most certain first.
enum class Finding : quint8 {
    None, // nothing against it that the file tells
    Missing, // no file at the path
    NotAFile, // a folder, a device or the like
    Unreadable, // a file that cannot be opened or read
    NotALibrary, // not an image of the platform's format
    OtherArchitecture, // an image for another processor or word size
    NotShared, // an executable or an object file, not a library
    Damaged, // its headers point past its end
    OtherQt, // it needs another major of Qt Core than the framework's
    DependencyMissing, // a library it needs is nowhere the loader looks
    NoEntryPoint // an "initialize" bundle's library without "getbundle"
};

// What the platform's reading of the file found.
struct FileImage
{
    Finding finding = Finding::None; // Missing to Damaged, or None with the image read
    bool read = false; // false: the platform does not read its images, nothing is known
    LibraryImage image;
};

// The verdict on one library file, with what a message needs: the image for its processor and
// Qt, the dependency that is missing.
struct Verdict
{
    Finding finding = Finding::None;
    LibraryImage image;
    int qtMajor = 0; // for OtherQt: the one it needs
    QString dependency; // for DependencyMissing: its name as the library gives it
    QString thisProcess; // for OtherArchitecture: this process's processor in words
};

// The platform's half.
FileImage readFileImage(const QString &path);
// True when the image is one this process's loader takes: its format, processor, word size and
// byte order; `thisProcess` is then the process's in words, for messages.
bool suitsThisProcess(const LibraryImage &image, QString *thisProcess);

// The portable half.

// What a reader's image says against loading it: NotALibrary, Damaged, or None.
Finding findingOf(const LibraryImage &image);

// The major of Qt Core that the library at the path needs when it is not the framework's own, or
// 0 when the file is not refused: it is for the framework's Qt, needs no Qt, or cannot be read
// (the loader then says what is wrong with it).
int otherQtMajor(const QString &path);
// The message of the library at the path refused for needing that Qt, in the form of the
// loader's own ("Cannot load library PATH: (...)").
QString otherQtRefusal(const QString &path, int major);
// Everything a dry run can tell against the library at the path: whether the loader takes it,
// the Qt it needs, its dependencies (with a search path that is known) and, when entryPoint is
// asked for, its "getbundle".
Verdict judge(const QString &path, bool entryPoint, const SearchPath &search);

} // namespace LibraryVerdict

#endif // LIBRARYVERDICT_H
