// The names the built library exports, read from the file itself as the system's loader reads
// them: the export table of a PE file (KVX64.dll), the dynamic symbol table of an ELF file
// (libKVX64.so). getKVXFacade must be the only one: nothing of the static core, the C++ runtime
// or Qt's inline code may leak into the library's interface.

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>

namespace {

template<typename T> bool readAt(const QByteArray &file, qint64 offset, T *value)
{
    if (offset < 0 || offset + qint64(sizeof(T)) > file.size())
        return false;
    std::memcpy(value, file.constData() + offset, sizeof(T));
    return true;
}

QString stringAt(const QByteArray &file, qint64 offset)
{
    if (offset < 0 || offset >= file.size())
        return QString();
    const char *start = file.constData() + offset;
    const void *end = std::memchr(start, '\0', size_t(file.size() - offset));
    return end ? QString::fromLatin1(start, int(static_cast<const char *>(end) - start))
               : QString();
}

// PE: the optional header's first data directory is the export table, found through the
// section that holds its address.
bool peExports(const QByteArray &file, QStringList *names)
{
    quint32 header = 0;
    quint32 signature = 0;
    if (!file.startsWith("MZ") || !readAt(file, 0x3c, &header) || !readAt(file, header, &signature)
        || signature != 0x4550)
        return false;
    quint16 sections = 0, optionalSize = 0, magic = 0;
    readAt(file, header + 6, &sections);
    readAt(file, header + 20, &optionalSize);
    const qint64 optional = header + 24;
    readAt(file, optional, &magic);
    quint32 exportAddress = 0;
    if (!readAt(file, optional + (magic == 0x20b ? 112 : 96), &exportAddress))
        return false;
    const qint64 sectionTable = optional + optionalSize;
    const auto offsetOf = [&](quint32 address) -> qint64 {
        for (int i = 0; i < sections; ++i) {
            quint32 size = 0, start = 0, raw = 0;
            const qint64 entry = sectionTable + i * 40;
            readAt(file, entry + 8, &size);
            readAt(file, entry + 12, &start);
            readAt(file, entry + 20, &raw);
            if (address >= start && address < start + size)
                return qint64(raw) + (address - start);
        }
        return -1;
    };
    if (exportAddress == 0)
        return true;
    const qint64 directory = offsetOf(exportAddress);
    quint32 count = 0, namesAddress = 0;
    if (!readAt(file, directory + 24, &count) || !readAt(file, directory + 32, &namesAddress))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        quint32 nameAddress = 0;
        if (!readAt(file, offsetOf(namesAddress) + 4 * qint64(i), &nameAddress))
            return false;
        names->append(stringAt(file, offsetOf(nameAddress)));
    }
    return true;
}

// ELF (64-bit): the defined global and weak symbols of the dynamic symbol table.
bool elfExports(const QByteArray &file, QStringList *names)
{
    if (!file.startsWith("\x7f"
                         "ELF")
        || file.size() < 64 || file.at(4) != 2)
        return false;
    quint64 sectionTable = 0;
    quint16 entrySize = 0, count = 0;
    readAt(file, 0x28, &sectionTable);
    readAt(file, 0x3a, &entrySize);
    readAt(file, 0x3c, &count);
    for (int i = 0; i < count; ++i) {
        const qint64 section = qint64(sectionTable) + i * entrySize;
        quint32 type = 0, link = 0;
        quint64 offset = 0, size = 0, symbolSize = 0, strings = 0;
        readAt(file, section + 4, &type);
        if (type != 11) // SHT_DYNSYM
            continue;
        readAt(file, section + 24, &offset);
        readAt(file, section + 32, &size);
        readAt(file, section + 40, &link);
        readAt(file, section + 56, &symbolSize);
        readAt(file, qint64(sectionTable) + link * entrySize + 24, &strings);
        for (quint64 at = offset + symbolSize; symbolSize && at + symbolSize <= offset + size;
             at += symbolSize) {
            quint32 name = 0;
            quint8 info = 0;
            quint16 index = 0;
            readAt(file, qint64(at), &name);
            readAt(file, qint64(at) + 4, &info);
            readAt(file, qint64(at) + 6, &index);
            const int binding = info >> 4;
            if (index != 0 && (binding == 1 || binding == 2))
                names->append(stringAt(file, qint64(strings + name)));
        }
        return true;
    }
    return false;
}

TEST(LibraryExports, GetKVXFacadeIsTheOnlyExport)
{
    QFile library(QStringLiteral(KVX_LIBRARY_FILE));
    ASSERT_TRUE(library.open(QIODevice::ReadOnly)) << KVX_LIBRARY_FILE;
    const QByteArray bytes = library.readAll();
    QStringList names;
    if (!peExports(bytes, &names) && !elfExports(bytes, &names))
        GTEST_SKIP() << "neither a PE nor a 64-bit ELF file: " << KVX_LIBRARY_FILE;
    EXPECT_EQ(names, QStringList { QStringLiteral("getKVXFacade") }) << qPrintable(names.join(' '));
}

} // namespace
