#ifndef LIBRARYIMAGE_H
#define LIBRARYIMAGE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a library file says about itself in its headers, read without loading it: what kind of
// file it is and for which processor, which libraries it needs, where it asks the loader to look
// for them, and whether it exports "getbundle". One reader per format (LibraryImage_elf.cpp,
// LibraryImage_pe.cpp, LibraryImage_macho.cpp); each reads bytes only, so every one of them
// builds and runs on every platform. Which format is the platform's own, and what its loader
// accepts, is LibraryVerdict's business.
struct LibraryImage
{
    enum Format : quint8 { NoFormat, Elf, Pe, MachO };
    enum Kind : quint8 {
        NotAnImage, // no header of the format: another file, or an image of another format
        Damaged, // a header of the format whose tables point beyond the file; see damage
        SharedLibrary, // what a loader loads at run time (a Mach-O bundle counts as one)
        Executable, // a program, also one built position-independent
        OtherKind // an object file, a core dump and the like
    };
    enum Answer : quint8 { Unknown, No, Yes };

    Format format = NoFormat;
    Kind kind = NotAnImage;
    QString damage; // what is wrong, for Damaged
    int bits = 0; // 32 or 64
    bool bigEndian = false;
    quint32 machine = 0; // the format's own processor code
    QString machineName; // the processor in words ("x86-64"), for messages
    // The libraries the image needs, as it names them, in its order.
    QStringList needed;
    // Folders the image itself names for finding them, in its order, as written ($ORIGIN,
    // @loader_path and the like left in). ELF keeps two lists that the loader tries at
    // different times: searchFirst before the environment's folders (DT_RPATH, only taken when
    // there is no DT_RUNPATH), searchAfter after them (DT_RUNPATH, Mach-O's LC_RPATH).
    QStringList searchFirst;
    QStringList searchAfter;
    // Whether the image exports "getbundle" for the loader to find: Unknown when the image keeps
    // no table a loader could look it up in.
    Answer exportsGetBundle = Unknown;
    // The slices a Mach-O universal file holds, by processor name, when none was for the
    // processor asked for.
    QStringList slices;
};

// Random access to the bytes of a file for the format readers.
class ImageSource
{
public:
    virtual ~ImageSource() = default;
    virtual qint64 size() const = 0;
    // Reads `length` bytes at `offset` into `into`; false when the file does not hold them all or
    // cannot be read.
    virtual bool read(qint64 offset, qint64 length, char *into) = 0;
};

// An image held in memory.
class ImageBytes : public ImageSource
{
public:
    explicit ImageBytes(const QByteArray &bytes)
        : bytes(bytes)
    {
    }
    qint64 size() const override { return bytes.size(); }
    bool read(qint64 offset, qint64 length, char *into) override;

private:
    QByteArray bytes;
};

namespace LibraryImageReader {

LibraryImage readElf(ImageSource &source);
LibraryImage readPe(ImageSource &source);
// cpuType: the Mach-O processor code wanted from a universal file (0: the first slice).
LibraryImage readMachO(ImageSource &source, quint32 cpuType);

// The major version of the Qt Core that an image needs, from the names of the libraries it
// needs (libQt5Core.so.5, Qt6Core.dll, QtCore.framework/Versions/5/QtCore, ...); 0 when it needs
// none. Where it names two, the first counts.
int qtCoreMajor(const QStringList &needed);

} // namespace LibraryImageReader

#endif // LIBRARYIMAGE_H
