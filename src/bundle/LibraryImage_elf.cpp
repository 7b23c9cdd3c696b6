// The ELF reader: the file header, the program headers, the dynamic section (DT_NEEDED,
// DT_RPATH, DT_RUNPATH, DT_FLAGS_1) and the symbol hash tables, read as the dynamic loader reads
// them: through the segments that the program headers map, never through the section headers,
// which a loader ignores and a stripped file may lack.

#include "LibraryImage.h"
#include "LibraryImageFields.h"

#include <QVector>

#include <cstring>

namespace {

// A segment of another type is passed over by readSegments.
enum : quint32 { PT_LOAD = 1, PT_DYNAMIC = 2 };
enum : quint16 { ET_REL = 1, ET_EXEC = 2, ET_DYN = 3 };
// The tags are signed because dynamicEntries switches on a qint64, to which it sign-extends a
// 32-bit image's tags; the values here are all positive in 32 bits, so they compare equal for both
// word sizes.
enum : qint64 {
    DT_NULL = 0,
    DT_NEEDED = 1,
    DT_HASH = 4,
    DT_STRTAB = 5,
    DT_SYMTAB = 6,
    DT_STRSZ = 10,
    DT_RPATH = 15,
    DT_RUNPATH = 29,
    DT_GNU_HASH = 0x6ffffef5,
    DT_FLAGS_1 = 0x6ffffffb
};
// A position-independent program has the type ET_DYN just as a shared library has, so this bit of
// DT_FLAGS_1 is what readDynamic tells them apart by.
constexpr quint64 DF_1_PIE = 0x08000000;
// More program headers or dynamic entries than any real library has.
constexpr quint32 maximumHeaders = 65535;
constexpr quint64 maximumDynamicEntries = 1 << 16;
// Bounds the walk along a hash chain: a DT_HASH chain that leads back into itself would otherwise
// never end. A lookup that reaches the bound answers Unknown.
constexpr quint32 maximumChain = 1 << 20;

// The file's bytes [offset, offset + fileSize) appear in memory from address on. Memory that a
// segment has beyond its file bytes is not recorded, since there is nothing in the file to read
// for it.
struct Segment
{
    quint64 offset;
    quint64 address;
    quint64 fileSize;
};

QString machineName(quint32 machine)
{
    switch (machine) {
    case 3:
        return QStringLiteral("x86");
    case 8:
        return QStringLiteral("MIPS");
    case 20:
        return QStringLiteral("PowerPC");
    case 21:
        return QStringLiteral("PowerPC 64");
    case 22:
        return QStringLiteral("S/390");
    case 40:
        return QStringLiteral("ARM");
    case 62:
        return QStringLiteral("x86-64");
    case 183:
        return QStringLiteral("AArch64");
    case 243:
        return QStringLiteral("RISC-V");
    case 258:
        return QStringLiteral("LoongArch");
    default:
        return QStringLiteral("machine %1").arg(machine);
    }
}

// The hash of a name in a DT_GNU_HASH table.
quint32 gnuHash(const char *name)
{
    // Each step multiplies by 33 and adds the byte, wrapping modulo 2^32: "ge" gives 5381 * 33 +
    // 103 = 177676, then 177676 * 33 + 101 = 5863409. Bytes are taken unsigned, so one above 0x7f
    // adds a positive number.
    quint32 hash = 5381;
    for (const uchar *at = reinterpret_cast<const uchar *>(name); *at; ++at)
        hash = hash * 33 + *at;
    return hash;
}

// The hash of a name in a DT_HASH table.
quint32 sysvHash(const char *name)
{
    quint32 hash = 0;
    for (const uchar *at = reinterpret_cast<const uchar *>(name); *at; ++at) {
        hash = (hash << 4) + *at;
        // The top four bits are folded into bits 4 to 7 and then cleared, which keeps the hash
        // below 2^28 so that the next shift by four loses nothing. For "ge" nothing is folded yet:
        // 0x67, then 0x670 + 0x65 = 0x6d5.
        const quint32 high = hash & 0xf0000000;
        if (high)
            hash ^= high >> 24;
        hash &= ~high;
    }
    return hash;
}

// Reads one image, in a fixed order: the byte order must be set before any header field is read,
// the segments must be known before an address can become a file offset, and the string table must
// be found before a name can be read. The steps share their findings through the members; a step
// that returns false has already marked the image damaged.
class ElfReader
{
public:
    explicit ElfReader(ImageSource &source)
        : fields(source)
    {
    }

    LibraryImage read()
    {
        image.format = LibraryImage::Elf;
        QByteArray ident;
        // A file too short for these 16 bytes, or without the magic, keeps the kind NotAnImage
        // rather than Damaged. The magic is written as two literals because the E would otherwise
        // be read as another digit of the \x escape.
        if (!fields.block(0, 16, ident)
            || std::memcmp(ident.constData(),
                           "\x7f"
                           "ELF",
                           4)
                != 0)
            return image;
        // In both of these bytes 1 and 2 are the known values: 32 or 64 bits for the word size,
        // little or big endian for the order.
        const char wordSize = ident.at(4);
        const char order = ident.at(5);
        if ((wordSize != 1 && wordSize != 2) || (order != 1 && order != 2))
            return damaged(QStringLiteral("its ELF header names no known word size or byte "
                                          "order"));
        wide = wordSize == 2;
        image.bits = wide ? 64 : 32;
        image.bigEndian = order == 2;
        fields.setBigEndian(image.bigEndian);
        if (!readHeader())
            return image;
        // Stops before readSegments, which would call an object file damaged for having no program
        // headers.
        if (image.kind == LibraryImage::OtherKind)
            return image;
        if (!readSegments() || !readDynamic())
            return image;
        return image;
    }

private:
    LibraryImage &damaged(const QString &what) { return markDamaged(image, what); }

    bool word(quint64 offset, quint64 &value)
    {
        if (wide)
            return fields.field<quint64>(offset, value);
        quint32 narrow = 0;
        if (!fields.field<quint32>(offset, narrow))
            return false;
        value = narrow;
        return true;
    }

    // Widens a 32-bit word with zeros, so the rest of the reader computes in 64 bits for either
    // word size. The caller must make sure that the whole word lies within the bytes.
    quint64 wordIn(const QByteArray &bytes, int at) const
    {
        return wide ? fields.in<quint64>(bytes, at) : fields.in<quint32>(bytes, at);
    }

    bool readHeader()
    {
        QByteArray header;
        // Taking the whole header at once (64 or 52 bytes) puts all the fixed places read below
        // within the block.
        if (!fields.block(0, wide ? 64 : 52, header)) {
            damaged(QStringLiteral("it ends within its ELF header"));
            return false;
        }
        const quint16 type = fields.in<quint16>(header, 16);
        image.machine = fields.in<quint16>(header, 18);
        image.machineName = machineName(image.machine);
        // The fields up to here sit at the same places in both layouts. From byte 24 on an
        // address-sized entry field comes first, so this one follows at 24 + 8 = 32 or 24 + 4 =
        // 28.
        phoff = wordIn(header, wide ? 32 : 28);
        phentsize = fields.in<quint16>(header, wide ? 54 : 42);
        phnum = fields.in<quint16>(header, wide ? 56 : 44);
        // SharedLibrary is provisional: readDynamic turns it into Executable when the dynamic
        // section carries DF_1_PIE.
        if (type == ET_DYN)
            image.kind = LibraryImage::SharedLibrary;
        else if (type == ET_EXEC)
            image.kind = LibraryImage::Executable;
        else
            image.kind = LibraryImage::OtherKind;
        return true;
    }

    bool readSegments()
    {
        // The size of the entry layout read below. A larger phentsize is accepted: the loop steps
        // by the file's own size and reads the known front part of each entry.
        const quint32 expected = wide ? 56 : 32;
        if (phnum == 0 || phnum > maximumHeaders || phentsize < expected) {
            damaged(QStringLiteral("it has no usable program headers"));
            return false;
        }
        QByteArray table;
        if (!fields.block(phoff, quint64(phnum) * phentsize, table)) {
            damaged(QStringLiteral("its program headers lie past the end of the file"));
            return false;
        }
        for (quint32 i = 0; i < phnum; ++i) {
            const int at = int(i * phentsize);
            const quint32 type = fields.in<quint32>(table, at);
            // The 64-bit layout has another 32-bit field between the type and the offset, hence 8
            // rather than 4.
            const quint64 offset = wordIn(table, at + (wide ? 8 : 4));
            const quint64 address = wordIn(table, at + (wide ? 16 : 8));
            const quint64 fileSize = wordIn(table, at + (wide ? 32 : 16));
            if (type == PT_LOAD) {
                // The loader maps every byte that a loaded segment names from the file.
                if (!fields.holds(offset, fileSize)) {
                    damaged(QStringLiteral("a segment it loads lies past the end of the file"));
                    return false;
                }
                // As holds() has accepted the range, an offset that offsetOf derives from this
                // entry lies within the file.
                segments.append({ offset, address, fileSize });
            } else if (type == PT_DYNAMIC) {
                // Kept as a file offset, so reading the dynamic section needs no address
                // translation; dynamicEntries checks its range. A later entry of this type
                // replaces an earlier one.
                dynamicOffset = offset;
                dynamicSize = fileSize;
                hasDynamic = true;
            }
        }
        return true;
    }

    // The file offset of an address that the dynamic section gives, through the segment that
    // maps it; false when no segment maps it from the file.
    bool offsetOf(quint64 address, quint64 &offset) const
    {
        for (const Segment &segment : segments) {
            // Comparing the distance from the segment's start avoids a sum that could wrap. With
            // offset 0x1000, address 0x2000 and fileSize 0x500, address 0x2010 gives 0x1010, while
            // 0x2500 is just outside. The first matching segment counts.
            if (address >= segment.address && address - segment.address < segment.fileSize) {
                offset = segment.offset + (address - segment.address);
                return true;
            }
        }
        return false;
    }

    // What the dynamic section names, by the tags the readers below need.
    struct DynamicEntries
    {
        // These three hold offsets into the string table, collected first and resolved later
        // because DT_STRTAB may come after the entries that depend on it.
        QVector<quint64> neededAt;
        QVector<quint64> rpathAt;
        QVector<quint64> runpathAt;
        // The string table, symbol table and hash tables are given as addresses, which offsetOf
        // must translate; strsz is a count of bytes. For the symbol and hash tables 0 means
        // absent, while the string table has its own flag.
        quint64 strtab = 0;
        quint64 strsz = 0;
        quint64 symtab = 0;
        quint64 hash = 0;
        quint64 gnuHashAt = 0;
        quint64 flags1 = 0;
        bool haveStrtab = false;
    };

    // The dynamic section's entries up to DT_NULL; false when the section lies past the end.
    bool dynamicEntries(DynamicEntries &entries)
    {
        const quint64 entrySize = wide ? 16 : 8;
        // A partial entry at the end is ignored: 488 bytes in a 64-bit image make 30 entries of 16
        // bytes, with 8 left over.
        const quint64 count = qMin(dynamicSize / entrySize, maximumDynamicEntries);
        QByteArray table;
        if (!fields.block(dynamicOffset, count * entrySize, table)) {
            damaged(QStringLiteral("its dynamic section lies past the end of the file"));
            return false;
        }
        for (quint64 i = 0; i < count; ++i) {
            const int at = int(i * entrySize);
            // A 32-bit image's tags are signed 32-bit words.
            const quint64 rawTag = wordIn(table, at);
            // The narrow tag is sign-extended, so 0xffffffff becomes -1 rather than 4294967295.
            const qint64 tag = wide ? qint64(rawTag) : qint64(qint32(quint32(rawTag)));
            const quint64 value = wordIn(table, at + int(entrySize / 2));
            switch (tag) {
            case DT_NULL:
                return true;
            case DT_NEEDED:
                entries.neededAt.append(value);
                break;
            case DT_RPATH:
                entries.rpathAt.append(value);
                break;
            case DT_RUNPATH:
                entries.runpathAt.append(value);
                break;
            case DT_STRTAB:
                entries.strtab = value;
                entries.haveStrtab = true;
                break;
            case DT_STRSZ:
                entries.strsz = value;
                break;
            case DT_SYMTAB:
                entries.symtab = value;
                break;
            case DT_HASH:
                entries.hash = value;
                break;
            case DT_GNU_HASH:
                entries.gnuHashAt = value;
                break;
            case DT_FLAGS_1:
                entries.flags1 = value;
                break;
            default:
                break;
            }
        }
        // A section that ends without DT_NULL is accepted with the entries read so far.
        return true;
    }

    bool readDynamic()
    {
        if (!hasDynamic)
            return true; // a static image: it needs nothing
        DynamicEntries entries;
        if (!dynamicEntries(entries))
            return false;
        // Done before the returns below, so that a program with no string table is still classed
        // as one.
        if (image.kind == LibraryImage::SharedLibrary && (entries.flags1 & DF_1_PIE))
            image.kind = LibraryImage::Executable;
        // With no names to resolve, a missing string table is no damage; exportsGetBundle stays
        // Unknown.
        if (!entries.haveStrtab && entries.neededAt.isEmpty() && entries.rpathAt.isEmpty()
            && entries.runpathAt.isEmpty())
            return true;
        if (!entries.haveStrtab || !offsetOf(entries.strtab, strings)) {
            damaged(QStringLiteral("its string table is not in the file"));
            return false;
        }
        // Bounds the names read by stringAt and exported. Without DT_STRSZ it is 0, and each name
        // lookup then fails.
        stringsSize = entries.strsz;
        for (const quint64 at : qAsConst(entries.neededAt)) {
            QString name;
            if (!stringAt(at, name))
                return false;
            image.needed.append(name);
        }
        // The loader takes DT_RPATH only from an image without DT_RUNPATH.
        if (entries.runpathAt.isEmpty()) {
            for (const quint64 at : qAsConst(entries.rpathAt)) {
                if (!paths(at, image.searchFirst))
                    return false;
            }
        }
        for (const quint64 at : qAsConst(entries.runpathAt)) {
            if (!paths(at, image.searchAfter))
                return false;
        }
        if (entries.symtab != 0 && offsetOf(entries.symtab, symbols)) {
            // The GNU table takes precedence, and its answer stands even when it is Unknown;
            // DT_HASH is consulted when there is no GNU table.
            if (entries.gnuHashAt != 0)
                image.exportsGetBundle = lookUpGnu(entries.gnuHashAt, "getbundle");
            else if (entries.hash != 0)
                image.exportsGetBundle = lookUpSysv(entries.hash, "getbundle");
        }
        return true;
    }

    bool stringAt(quint64 at, QString &out)
    {
        // The first test keeps the subtraction from wrapping. The limit makes the NUL byte come
        // before the table's end: in a table of 100 bytes, a name at 90 has 10 bytes, its NUL
        // included.
        if (at >= stringsSize
            || !fields.text(strings + at, qMin(maximumImageText, stringsSize - at), out)) {
            damaged(QStringLiteral("a name in its dynamic section lies outside its string table"));
            return false;
        }
        return true;
    }

    bool paths(quint64 at, QStringList &into)
    {
        QString list;
        if (!stringAt(at, list))
            return false;
        // One entry may hold several folders: "$ORIGIN::/opt/lib" adds $ORIGIN and /opt/lib, the
        // empty part between them being dropped.
        for (const QString &folder : list.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            into.append(folder);
        return true;
    }

    // The symbol, when it is one the loader would give dlsym: defined, global or weak.
    bool exported(quint32 index, const char *name)
    {
        const quint64 size = wide ? 24 : 16;
        QByteArray symbol;
        if (!fields.block(symbols + quint64(index) * size, size, symbol))
            return false;
        const quint32 nameAt = fields.in<quint32>(symbol, 0);
        // The two layouts order the fields after the name differently. The cast to uchar keeps the
        // shift below from working on a negative number; an info of 0x12 gives binding 1.
        const uchar info = uchar(symbol.at(wide ? 4 : 12));
        const quint16 section = fields.in<quint16>(symbol, wide ? 6 : 14);
        const int binding = info >> 4;
        if (section == 0 || (binding != 1 && binding != 2 && binding != 10))
            return false;
        QString found;
        if (nameAt >= stringsSize
            || !fields.text(strings + nameAt, qMin(maximumImageText, stringsSize - nameAt), found))
            return false;
        // The full comparison is what decides, since different names can share a hash or a bucket.
        return found == QLatin1String(name);
    }

    LibraryImage::Answer lookUpGnu(quint64 address, const char *name)
    {
        quint64 at = 0;
        if (!offsetOf(address, at))
            return LibraryImage::Unknown;
        quint32 buckets = 0;
        quint32 symbolOffset = 0;
        quint32 bloomSize = 0;
        if (!fields.field(at, buckets) || !fields.field(at + 4, symbolOffset)
            || !fields.field(at + 8, bloomSize) || buckets == 0)
            return LibraryImage::Unknown;
        // The table starts with four 32-bit words, the last of which is not needed here, then the
        // Bloom filter, which merely speeds up misses and is skipped. For a 64-bit image with the
        // table at 0x200, one filter word and 3 buckets, the buckets start at 0x218 and the chain
        // at 0x224.
        const quint64 bucketsAt = at + 16 + quint64(bloomSize) * (wide ? 8 : 4);
        const quint64 chainAt = bucketsAt + quint64(buckets) * 4;
        const quint32 hash = gnuHash(name);
        quint32 index = 0;
        if (!fields.field(bucketsAt + quint64(hash % buckets) * 4, index))
            return LibraryImage::Unknown;
        if (index == 0)
            return LibraryImage::No;
        // The chain has no entries for symbols below symbolOffset; a smaller index would make the
        // subtraction below wrap.
        if (index < symbolOffset)
            return LibraryImage::Unknown;
        // A bucket's symbols are consecutive in the symbol table, so index simply counts up along
        // with the chain.
        for (quint32 step = 0; step < maximumChain; ++step, ++index) {
            quint32 chained = 0;
            if (!fields.field(chainAt + quint64(index - symbolOffset) * 4, chained))
                return LibraryImage::Unknown;
            // The low bit of a chain word marks the end of the chain rather than belonging to the
            // hash, so it is masked on both sides: 0x1234 and 0x1235 match. A symbol with the
            // right hash that is not exported does not end the search.
            if ((chained | 1) == (hash | 1) && exported(index, name))
                return LibraryImage::Yes;
            if (chained & 1)
                return LibraryImage::No;
        }
        return LibraryImage::Unknown;
    }

    LibraryImage::Answer lookUpSysv(quint64 address, const char *name)
    {
        quint64 at = 0;
        quint32 buckets = 0;
        quint32 chains = 0;
        if (!offsetOf(address, at) || !fields.field(at, buckets) || !fields.field(at + 4, chains)
            || buckets == 0)
            return LibraryImage::Unknown;
        quint32 index = 0;
        if (!fields.field(at + 8 + quint64(sysvHash(name) % buckets) * 4, index))
            return LibraryImage::Unknown;
        // The two counts take 8 bytes and the buckets follow: with the table at 0x200 and 3
        // buckets, the buckets start at 0x208 and the chain at 0x214.
        const quint64 chainAt = at + 8 + quint64(buckets) * 4;
        for (quint32 step = 0; index != 0 && step < maximumChain; ++step) {
            if (index >= chains)
                return LibraryImage::Unknown;
            if (exported(index, name))
                return LibraryImage::Yes;
            // The chain is indexed by symbol number, and each entry holds the number of the next
            // symbol in the same bucket, 0 at the end.
            if (!fields.field(chainAt + quint64(index) * 4, index))
                return LibraryImage::Unknown;
        }
        // A nonzero index here means that the step bound was reached with the chain unfinished, so
        // absence is not proven.
        return index == 0 ? LibraryImage::No : LibraryImage::Unknown;
    }

    ImageFields fields;
    LibraryImage image;
    bool wide = true;
    quint64 phoff = 0;
    quint32 phentsize = 0;
    quint32 phnum = 0;
    QVector<Segment> segments;
    bool hasDynamic = false;
    quint64 dynamicOffset = 0;
    quint64 dynamicSize = 0;
    quint64 strings = 0; // the string table's file offset
    quint64 stringsSize = 0;
    quint64 symbols = 0; // the symbol table's file offset
};

} // namespace

LibraryImage LibraryImageReader::readElf(ImageSource &source)
{
    // A fresh reader for each call keeps the findings of one image out of the next; the source is
    // used by reference and must last until the call returns.
    return ElfReader(source).read();
}
