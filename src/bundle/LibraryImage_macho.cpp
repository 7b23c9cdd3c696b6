// The Mach-O reader: a universal file's slice for the processor wanted, the Mach header, and the
// load commands: the dylibs it loads (LC_LOAD_DYLIB and its weak, re-exported, lazy and upward
// forms), its run-path folders (LC_RPATH) and its symbol table (LC_SYMTAB), in which an exported
// "getbundle" is the external symbol "_getbundle".

#include "LibraryImage.h"
#include "LibraryImageFields.h"

#include <QVector>

namespace {

// The magic numbers are compared as a little-endian read gives them. A little-endian 64-bit image
// starts with the bytes cf fa ed fe, which read as 0xfeedfacf. A big-endian one starts with fe ed
// fa cf, which read as 0xcffaedfe, so a "Cigam" match means that the rest must be read big-endian.
constexpr quint32 machMagic = 0xfeedface;
constexpr quint32 machMagic64 = 0xfeedfacf;
constexpr quint32 machCigam = 0xcefaedfe;
constexpr quint32 machCigam64 = 0xcffaedfe;
// The universal header is stored big-endian whatever its slices are, so readMachO() compares these
// two after a big-endian read.
constexpr quint32 fatMagic = 0xcafebabe;
constexpr quint32 fatMagic64 = 0xcafebabf;
// Added to a 32-bit processor type to give its 64-bit relative: 7 | abi64 is 0x01000007.
constexpr quint32 abi64 = 0x01000000;

enum : quint32 {
    MH_OBJECT = 1,
    MH_EXECUTE = 2,
    MH_DYLIB = 6,
    MH_BUNDLE = 8,
    LC_SEGMENT = 0x1,
    LC_SYMTAB = 0x2,
    LC_LOAD_DYLIB = 0xc,
    LC_LAZY_LOAD_DYLIB = 0x20,
    LC_LOAD_WEAK_DYLIB = 0x80000018,
    LC_RPATH = 0x8000001c,
    LC_REEXPORT_DYLIB = 0x8000001f,
    LC_SEGMENT_64 = 0x19,
    LC_LOAD_UPWARD_DYLIB = 0x80000023
};
// More slices, load commands or symbols than any real image has.
constexpr quint32 maximumSlices = 64;
constexpr quint32 maximumCommands = 1 << 16;
// At 16 bytes an entry, this many symbols take 2^28 bytes, so the positions in findSymbol() still
// fit an int.
constexpr quint32 maximumSymbols = 1 << 24;

// An unlisted type still gets a name, its number as eight hexadecimal digits: 0x0e becomes
// "processor 0x0000000e".
QString machineName(quint32 cpuType)
{
    switch (cpuType) {
    case 7:
        return QStringLiteral("x86");
    case 7 | abi64:
        return QStringLiteral("x86-64");
    case 12:
        return QStringLiteral("ARM");
    case 12 | abi64:
        return QStringLiteral("ARM64");
    case 18:
        return QStringLiteral("PowerPC");
    case 18 | abi64:
        return QStringLiteral("PowerPC 64");
    default:
        return QStringLiteral("processor 0x%1").arg(cpuType, 8, 16, QLatin1Char('0'));
    }
}

// A slice of a file seen as a file of its own.
class SliceSource : public ImageSource
{
public:
    SliceSource(ImageSource &file, qint64 offset, qint64 length)
        : file(file)
        , offset(offset)
        , length(length)
    {
    }
    qint64 size() const override { return length; }
    // The range is checked against the slice before the slice's offset is added, so a read can't
    // stray into a neighbouring slice. The test subtracts rather than adds, so large values can't
    // overflow: with length 100, at 90 and count 20, it compares 20 with 10 and refuses.
    bool read(qint64 at, qint64 count, char *into) override
    {
        return at >= 0 && count >= 0 && at <= length && count <= length - at
            && file.read(offset + at, count, into);
    }

private:
    // Borrowed, not owned: the file must outlive the slice.
    ImageSource &file;
    qint64 offset;
    qint64 length;
};

class MachOReader
{
public:
    explicit MachOReader(ImageSource &source)
        : fields(source)
    {
    }

    // Until the magic number is recognised, the image goes back with no more than its format set,
    // which leaves its kind as it was. After that, a structural fault goes through damaged(). The
    // byte order has to be settled before any further field is read.
    LibraryImage read()
    {
        image.format = LibraryImage::MachO;
        quint32 magic = 0;
        fields.setBigEndian(false);
        if (!fields.field(0, magic))
            return image;
        if (magic == machMagic64 || magic == machMagic) {
            fields.setBigEndian(false);
        } else if (magic == machCigam64 || magic == machCigam) {
            fields.setBigEndian(true);
            image.bigEndian = true;
        } else {
            return image;
        }
        const bool wide = magic == machMagic64 || magic == machCigam64;
        image.bits = wide ? 64 : 32;
        QByteArray header;
        // The 64-bit header has one more word at its end, hence 32 bytes instead of 28. The fields
        // read below lie at the same offsets in both.
        if (!fields.block(0, wide ? 32 : 28, header))
            return damaged(QStringLiteral("it ends within its Mach-O header"));
        image.machine = fields.in<quint32>(header, 4);
        image.machineName = machineName(image.machine);
        const quint32 fileType = fields.in<quint32>(header, 12);
        const quint32 commands = fields.in<quint32>(header, 16);
        const quint32 commandsSize = fields.in<quint32>(header, 20);
        if (fileType == MH_DYLIB || fileType == MH_BUNDLE)
            image.kind = LibraryImage::SharedLibrary;
        else if (fileType == MH_EXECUTE)
            image.kind = LibraryImage::Executable;
        else
            image.kind = LibraryImage::OtherKind;
        if (commands > maximumCommands)
            return damaged(QStringLiteral("it claims %1 load commands").arg(commands));
        QByteArray table;
        // The commands start straight after the header. Taking them as one block means the loop
        // below has only the block's own size to check against.
        if (!fields.block(wide ? 32 : 28, commandsSize, table))
            return damaged(QStringLiteral("its load commands lie past the end of the file"));
        int at = 0;
        bool haveSymbols = false;
        for (quint32 i = 0; i < commands; ++i) {
            // The count and the byte size are separate claims in the header, so each command's
            // first two words must be shown to fit before they are read.
            if (at + 8 > table.size())
                return damaged(QStringLiteral("its load commands run past their size"));
            const quint32 command = fields.in<quint32>(table, at);
            const quint32 size = fields.in<quint32>(table, at + 4);
            // A command includes its own 8-byte start, and a size of 0 would leave the loop on the
            // same command. With a 100-byte table and a command at 80, a size of 24 is refused
            // because 20 bytes remain.
            if (size < 8 || size > quint32(table.size() - at))
                return damaged(QStringLiteral("a load command runs past the others' end"));
            // Offsets within a command count from its own start, so the helpers get just its bytes
            // and check against their size.
            const QByteArray body = table.mid(at, int(size));
            switch (command) {
            case LC_LOAD_DYLIB:
            case LC_LOAD_WEAK_DYLIB:
            case LC_REEXPORT_DYLIB:
            case LC_LAZY_LOAD_DYLIB:
            case LC_LOAD_UPWARD_DYLIB:
                if (!commandText(body, image.needed))
                    return damaged(QStringLiteral("a dylib it loads has no name"));
                break;
            case LC_SEGMENT:
            case LC_SEGMENT_64:
                // The loader maps every segment's bytes from the file.
                if (!segmentInFile(body, command == LC_SEGMENT_64))
                    return damaged(QStringLiteral("a segment lies past the end of the file"));
                break;
            case LC_RPATH:
                if (!commandText(body, image.searchAfter))
                    return damaged(QStringLiteral("a run-path folder it names has no text"));
                break;
            case LC_SYMTAB:
                if (body.size() >= 24) {
                    haveSymbols = true;
                    // The four words are the symbol table's offset and entry count, then the
                    // string table's offset and size. Both offsets count from the start of the
                    // image, which for a universal file is the start of the slice.
                    image.exportsGetBundle
                        = findSymbol(fields.in<quint32>(body, 8), fields.in<quint32>(body, 12),
                                     fields.in<quint32>(body, 16), fields.in<quint32>(body, 20),
                                     wide, "_getbundle");
                }
                break;
            default:
                break;
            }
            at += int(size);
        }
        // Without a usable symbol table nothing was searched, so the answer is Unknown rather than
        // No.
        if (!haveSymbols)
            image.exportsGetBundle = LibraryImage::Unknown;
        return image;
    }

private:
    LibraryImage &damaged(const QString &what) { return markDamaged(image, what); }

    // The 64-bit command has 8-byte addresses and sizes, which moves the file offset from 32 to 40
    // and the file size from 36 to 48. A segment with no bytes in the file passes whatever its
    // offset, as it takes nothing from the file.
    bool segmentInFile(const QByteArray &body, bool wide) const
    {
        if (body.size() < (wide ? 56 : 40))
            return false;
        const quint64 offset = wide ? fields.in<quint64>(body, 40) : fields.in<quint32>(body, 32);
        const quint64 size = wide ? fields.in<quint64>(body, 48) : fields.in<quint32>(body, 36);
        return size == 0 || fields.holds(offset, size);
    }

    // The text a load command keeps at the offset its third word gives.
    bool commandText(const QByteArray &body, QStringList &into) const
    {
        if (body.size() < 12)
            return false;
        const quint32 offset = fields.in<quint32>(body, 8);
        if (offset >= quint32(body.size()))
            return false;
        // The text ends at its first zero byte, or at the command's end if there is none. In a
        // 56-byte command with offset 24 and a zero at 50, 26 bytes are taken.
        const int end = body.indexOf('\0', int(offset));
        into.append(QString::fromUtf8(body.constData() + offset,
                                      (end < 0 ? body.size() : end) - int(offset)));
        return true;
    }

    // Goes through the symbols in order until one matches. Unknown means that the table could not
    // be read; No means that every entry was looked at and none matched.
    LibraryImage::Answer findSymbol(quint32 symbolsAt, quint32 count, quint32 stringsAt,
                                    quint32 stringsSize, bool wide, const char *wanted)
    {
        const quint64 entry = wide ? 16 : 12;
        QByteArray table;
        // The count is tested first, so that an excessive one never leads to a read of that size.
        if (count > maximumSymbols || !fields.block(symbolsAt, quint64(count) * entry, table))
            return LibraryImage::Unknown;
        for (quint32 i = 0; i < count; ++i) {
            const int at = int(i * entry);
            const quint32 name = fields.in<quint32>(table, at);
            // The type byte follows the 4-byte name offset in both entry sizes. Type 0x0f passes
            // the test below, while 0x01, an external symbol that is only referred to, has none of
            // the 0x0e bits and is skipped.
            const uchar type = uchar(table.at(at + 4));
            // External, defined in a section, no debugging entry.
            if ((type & 0xe0) || !(type & 0x01) || (type & 0x0e) != 0x0e || name >= stringsSize)
                continue;
            // The name offset is already known to be below stringsSize, so the subtraction below
            // can't wrap. The read stops at the string table's end even when the text limit is
            // larger.
            QString text;
            if (fields.text(quint64(stringsAt) + name,
                            qMin<quint64>(maximumImageText, stringsSize - name), text)
                && text == QLatin1String(wanted))
                return LibraryImage::Yes;
        }
        return LibraryImage::No;
    }

    ImageFields fields;
    LibraryImage image;
};

} // namespace

// A cpuType of 0 accepts any processor, which for a universal file means its first slice. A file
// without a universal magic number goes to MachOReader as a whole.
LibraryImage LibraryImageReader::readMachO(ImageSource &source, quint32 cpuType)
{
    ImageFields fat(source);
    fat.setBigEndian(true);
    quint32 magic = 0;
    if (!fat.field(0, magic) || (magic != fatMagic && magic != fatMagic64))
        return MachOReader(source).read();
    // A universal file holds one image per processor; the loader takes the one for its own.
    const bool wide = magic == fatMagic64;
    quint32 count = 0;
    LibraryImage image;
    image.format = LibraryImage::MachO;
    // Java class files share the magic number; their next word is a version, far above any
    // count of slices.
    if (!fat.field(4, count) || count == 0 || count > maximumSlices)
        return image;
    const quint64 entry = wide ? 32 : 20;
    for (quint32 i = 0; i < count; ++i) {
        // The entries follow the 8-byte header: in the narrow form, with 20 bytes each, entry 2 is
        // at 48.
        const quint64 at = 8 + i * entry;
        quint32 sliceCpu = 0;
        quint64 offset = 0;
        quint64 size = 0;
        bool read = fat.field(at, sliceCpu);
        if (wide) {
            read = read && fat.field(at + 8, offset) && fat.field(at + 16, size);
        } else {
            quint32 narrowOffset = 0;
            quint32 narrowSize = 0;
            // The narrow form has 4-byte offsets and sizes. They are read into variables of that
            // width, because field() is handed the variable to fill, and then widened for the
            // shared check.
            read = read && fat.field(at + 8, narrowOffset) && fat.field(at + 12, narrowSize);
            offset = narrowOffset;
            size = narrowSize;
        }
        if (!read || !fat.holds(offset, size))
            return markDamaged(image,
                               QStringLiteral("a slice of the universal file lies past its end"));
        if (cpuType == 0 || sliceCpu == cpuType) {
            // The reader finishes before the slice goes out of scope, and the image is returned by
            // value. Slices after the chosen one are not examined.
            SliceSource slice(source, qint64(offset), qint64(size));
            return MachOReader(slice).read();
        }
        image.slices.append(machineName(sliceCpu));
    }
    // No slice for the processor: the file is what its slices are, for another processor.
    image.kind = LibraryImage::SharedLibrary;
    // No single processor fits here, so the number is 0 and the name lists the slices, such as
    // "x86, ARM64".
    image.machine = 0;
    image.machineName = image.slices.join(QStringLiteral(", "));
    return image;
}
