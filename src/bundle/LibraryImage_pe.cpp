// The PE reader: the DOS stub's pointer to the PE header, the COFF header, the optional header's
// data directories and the section table, then the import directory (the DLLs needed) and the
// export directory (the names exported), each found through the section that holds it.

#include "LibraryImage.h"
#include "LibraryImageFields.h"

#include <QVector>

#include <cstring>

namespace {

// Bits of the COFF header's characteristics; a DLL normally has both set.
constexpr quint16 imageFileDll = 0x2000;
constexpr quint16 imageFileExecutable = 0x0002;
constexpr quint16 pe32Magic = 0x10b;
constexpr quint16 pe32PlusMagic = 0x20b;
// Positions in the optional header's list of data directories, each an address and a size of 4
// bytes.
constexpr int exportDirectory = 0;
constexpr int importDirectory = 1;
// More sections, imports or exported names than any real DLL has.
constexpr quint32 maximumSections = 96;
constexpr quint32 maximumImports = 4096;
constexpr quint32 maximumNames = 1 << 20;

// The first two fields place the section in memory, the last two in the file. The directories give
// memory addresses, so offsetOf() needs both pairs to find the bytes.
struct Section
{
    quint32 address;
    quint32 virtualSize;
    quint32 rawSize;
    quint32 rawOffset;
};

// Both 32-bit ARM codes listed share one name; an unlisted machine is shown as at least four
// hexadecimal digits.
QString machineName(quint32 machine)
{
    switch (machine) {
    case 0x14c:
        return QStringLiteral("x86");
    case 0x8664:
        return QStringLiteral("x86-64");
    case 0x1c0:
    case 0x1c4:
        return QStringLiteral("ARM");
    case 0xaa64:
        return QStringLiteral("ARM64");
    default:
        return QStringLiteral("machine 0x%1").arg(machine, 4, 16, QLatin1Char('0'));
    }
}

class PeReader
{
public:
    explicit PeReader(ImageSource &source)
        : fields(source)
    {
    }

    // The steps depend on each other: the PE header's place comes from the DOS header, the section
    // table's place from the optional header's size, and the imports and exports can be found only
    // once the sections are known.
    LibraryImage read()
    {
        image.format = LibraryImage::Pe;
        QByteArray dos;
        // The block is read first, so the two letters and the word at 0x3c, the last of the 64
        // bytes, are there to be looked at.
        if (!fields.block(0, 64, dos) || dos.at(0) != 'M' || dos.at(1) != 'Z')
            return image;
        const quint32 peAt = fields.in<quint32>(dos, 0x3c);
        QByteArray signature;
        if (!fields.block(peAt, 4, signature)
            || std::memcmp(signature.constData(), "PE\0\0", 4) != 0)
            return image; // a DOS program, or an image of another kind
        QByteArray coff;
        // The offset comes from the file and may be near the top of 32 bits; it is widened before
        // the addition so that the sum can't wrap.
        if (!fields.block(quint64(peAt) + 4, 20, coff))
            return damaged(QStringLiteral("it ends within its PE header"));
        image.machine = fields.in<quint16>(coff, 0);
        image.machineName = machineName(image.machine);
        const quint16 sectionCount = fields.in<quint16>(coff, 2);
        const quint16 optionalSize = fields.in<quint16>(coff, 16);
        const quint16 characteristics = fields.in<quint16>(coff, 18);
        // The DLL bit is tested first because a DLL usually has the executable bit too: 0x2002
        // must give SharedLibrary.
        if (characteristics & imageFileDll)
            image.kind = LibraryImage::SharedLibrary;
        else if (characteristics & imageFileExecutable)
            image.kind = LibraryImage::Executable;
        else
            image.kind = LibraryImage::OtherKind;

        // Past the 4-byte signature and the 20-byte COFF header.
        const quint64 optionalAt = quint64(peAt) + 24;
        QByteArray optional;
        if (optionalSize < 2 || !fields.block(optionalAt, optionalSize, optional))
            return damaged(QStringLiteral("it ends within its optional header"));
        const quint16 magic = fields.in<quint16>(optional, 0);
        if (magic != pe32Magic && magic != pe32PlusMagic)
            return damaged(QStringLiteral("its optional header is of no known kind"));
        image.bits = magic == pe32PlusMagic ? 64 : 32;
        // The section table follows the optional header at the size the file declares. With the PE
        // header at 128 and an optional header of 240 bytes, it starts at 392. On failure
        // readSections() has already marked the image.
        if (!readSections(optionalAt + optionalSize, sectionCount))
            return image;

        // The number of directories lies further on in PE32+, whose address-sized fields are 8
        // bytes wide. The directories start right after it.
        const int countAt = magic == pe32PlusMagic ? 108 : 92;
        if (optional.size() < countAt + 4)
            return image;
        const quint32 directories = fields.in<quint32>(optional, countAt);
        // False means that the image has no such directory: the index is beyond the declared
        // number, the entry is beyond the optional header, or its address is 0. In PE32+ the
        // import entry is at 108 + 4 + 8 = 120, so the header must have at least 128 bytes.
        const auto directory = [&](int index, quint32 &rva, quint32 &size) {
            const int at = countAt + 4 + index * 8;
            if (quint32(index) >= directories || optional.size() < at + 8)
                return false;
            rva = fields.in<quint32>(optional, at);
            size = fields.in<quint32>(optional, at + 4);
            return rva != 0;
        };
        quint32 rva = 0;
        quint32 size = 0;
        // An image without an import directory is accepted and simply needs no DLLs. Only a table
        // that is present and can't be read ends the work here.
        if (directory(importDirectory, rva, size) && !readImports(rva))
            return image;
        image.exportsGetBundle = directory(exportDirectory, rva, size)
            ? findExport(rva, "getbundle")
            : LibraryImage::No;
        return image;
    }

private:
    LibraryImage &damaged(const QString &what) { return markDamaged(image, what); }

    // Fills the list that offsetOf() searches. False is returned only after the image has been
    // marked as damaged, so the caller just passes it on.
    bool readSections(quint64 at, quint16 count)
    {
        if (count > maximumSections) {
            damaged(QStringLiteral("it claims %1 sections").arg(count));
            return false;
        }
        QByteArray table;
        if (!fields.block(at, quint64(count) * 40, table)) {
            damaged(QStringLiteral("its section table lies past the end of the file"));
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const int entry = i * 40;
            // The values are in the order of Section's fields, not in file order: the address at
            // 12 comes before the virtual size at 8.
            const Section section { fields.in<quint32>(table, entry + 12),
                                    fields.in<quint32>(table, entry + 8),
                                    fields.in<quint32>(table, entry + 16),
                                    fields.in<quint32>(table, entry + 20) };
            // The loader maps every section's raw data from the file.
            if (section.rawSize > 0 && !fields.holds(section.rawOffset, section.rawSize)) {
                damaged(QStringLiteral("a section lies past the end of the file"));
                return false;
            }
            sections.append(section);
        }
        return true;
    }

    // The file offset of a relative virtual address, through the section that holds it raw.
    bool offsetOf(quint32 rva, quint64 &offset) const
    {
        for (const Section &section : sections) {
            // Either size may be the larger: raw data is padded in the file, and memory may go on
            // past it with zeros. The test below subtracts the address instead of adding the
            // extent to it, which could wrap.
            const quint32 extent = qMax(section.virtualSize, section.rawSize);
            if (rva >= section.address && rva - section.address < extent) {
                if (rva - section.address >= section.rawSize)
                    return false; // in memory only, filled with zeros
                // For a section at address 0x1000 with raw data at 0x400, the address 0x1010 gives
                // the file offset 0x410.
                offset = quint64(section.rawOffset) + (rva - section.address);
                return true;
            }
        }
        return false;
    }

    bool textAt(quint32 rva, QString &out)
    {
        quint64 at = 0;
        return offsetOf(rva, at) && fields.text(at, maximumImageText, out);
    }

    // Adds the name of each DLL to image.needed, in table order. The descriptors are read one
    // after another from the file offset of the first.
    bool readImports(quint32 rva)
    {
        quint64 at = 0;
        if (!offsetOf(rva, at)) {
            damaged(QStringLiteral("its import table is not in the file"));
            return false;
        }
        for (quint32 i = 0; i < maximumImports; ++i, at += 20) {
            QByteArray descriptor;
            if (!fields.block(at, 20, descriptor)) {
                damaged(QStringLiteral("its import table runs past the end of the file"));
                return false;
            }
            // The table has no count; a descriptor of 20 zero bytes ends it.
            if (descriptor.count('\0') == 20)
                return true;
            QString name;
            if (!textAt(fields.in<quint32>(descriptor, 12), name)) {
                damaged(QStringLiteral("the name of a DLL it imports lies outside the file"));
                return false;
            }
            image.needed.append(name);
        }
        return true;
    }

    // Compares the exported names one by one. An entry that can't be read gives Unknown, since it
    // might have been the one wanted, but a match before it still gives Yes.
    LibraryImage::Answer findExport(quint32 rva, const char *wanted)
    {
        quint64 at = 0;
        QByteArray exports;
        if (!offsetOf(rva, at) || !fields.block(at, 40, exports))
            return LibraryImage::Unknown;
        const quint32 names = qMin(fields.in<quint32>(exports, 24), maximumNames);
        quint64 namesAt = 0;
        // A DLL may export by number alone; with no names there is no address table to follow, and
        // the answer is No.
        if (names == 0)
            return LibraryImage::No;
        if (!offsetOf(fields.in<quint32>(exports, 32), namesAt))
            return LibraryImage::Unknown;
        for (quint32 i = 0; i < names; ++i) {
            quint32 nameRva = 0;
            QString name;
            // The name table holds 4-byte addresses, not text, so each name takes two steps: its
            // address here, then the text through its section.
            if (!fields.field(namesAt + quint64(i) * 4, nameRva) || !textAt(nameRva, name))
                return LibraryImage::Unknown;
            if (name == QLatin1String(wanted))
                return LibraryImage::Yes;
        }
        return LibraryImage::No;
    }

    ImageFields fields;
    LibraryImage image;
    QVector<Section> sections;
};

} // namespace

// The reader lives only for this call; the image it returns is a copy.
LibraryImage LibraryImageReader::readPe(ImageSource &source)
{
    return PeReader(source).read();
}
