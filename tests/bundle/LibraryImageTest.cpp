// The readers of library images on real ones: the test bundles, built for this platform, and
// images of the other formats and processors that clang and lld build for these tests.

#include "LibraryImage.h"
#include "BundleCallLog.h"
#include "LibraryVerdict.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QByteArray bytesOf(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

LibraryImage readAs(LibraryImage::Format format, const QByteArray &bytes, quint32 cpuType = 0)
{
    ImageBytes source(bytes);
    switch (format) {
    case LibraryImage::Elf:
        return LibraryImageReader::readElf(source);
    case LibraryImage::Pe:
        return LibraryImageReader::readPe(source);
    default:
        return LibraryImageReader::readMachO(source, cpuType);
    }
}

#if defined(Q_OS_WIN)
constexpr LibraryImage::Format nativeFormat = LibraryImage::Pe;
#elif defined(Q_OS_DARWIN)
constexpr LibraryImage::Format nativeFormat = LibraryImage::MachO;
#else
constexpr LibraryImage::Format nativeFormat = LibraryImage::Elf;
#endif

TEST(LibraryImage, QtCoreMajorComesFromTheNamesOfTheLibrariesNeeded)
{
    const struct
    {
        QStringList needed;
        int major;
    } cases[] = {
        { { QStringLiteral("libstdc++.so.6"), QStringLiteral("libQt5Core.so.5") }, 5 },
        { { QStringLiteral("libQt6Core.so.6") }, 6 },
        { { QStringLiteral("/opt/qt/lib/libQt6Core.so.6.4.2") }, 6 },
        { { QStringLiteral("KERNEL32.dll"), QStringLiteral("Qt5Core.dll") }, 5 },
        { { QStringLiteral("Qt6Cored.dll") }, 6 },
        { { QStringLiteral("libQt6Core.6.dylib") }, 6 },
        { { QStringLiteral("@rpath/QtCore.framework/Versions/5/QtCore") }, 5 },
        { { QStringLiteral("@rpath/QtCore.framework/Versions/A/QtCore") }, 6 },
        // Other Qt modules, and names that only look alike.
        { { QStringLiteral("libQt5Gui.so.5"), QStringLiteral("libQt5CoreTools.so") }, 0 },
        { { QStringLiteral("libQtCore.so.4"), QStringLiteral("MyQt5Core.dll") }, 0 },
        { {}, 0 },
        // Two Qt Cores: the first counts.
        { { QStringLiteral("libQt6Core.so.6"), QStringLiteral("libQt5Core.so.5") }, 6 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.needed.join(QLatin1Char(' '))));
        EXPECT_EQ(LibraryImageReader::qtCoreMajor(c.needed), c.major);
    }
}

// This platform's own libraries, as the framework's build made them.
TEST(LibraryImage, ReadsTheTestBundlesOfThisPlatform)
{
    const LibraryImage alpha = readAs(nativeFormat, bytesOf(KVX_TEST_BUNDLE_ALPHA));
    EXPECT_EQ(alpha.kind, LibraryImage::SharedLibrary);
    EXPECT_EQ(alpha.bits, QT_POINTER_SIZE * 8);
    EXPECT_EQ(alpha.exportsGetBundle, LibraryImage::Yes);
    EXPECT_EQ(LibraryImageReader::qtCoreMajor(alpha.needed), QT_VERSION_MAJOR)
        << qPrintable(alpha.needed.join(QLatin1Char(' ')));
    EXPECT_TRUE(LibraryVerdict::suitsThisProcess(alpha, nullptr));

    const LibraryImage noEntry = readAs(nativeFormat, bytesOf(KVX_TEST_BUNDLE_NO_ENTRY));
    EXPECT_EQ(noEntry.kind, LibraryImage::SharedLibrary);
    EXPECT_EQ(noEntry.exportsGetBundle, LibraryImage::No);

    // The test program is no library, also where it is built position-independent.
    const LibraryImage program = readAs(nativeFormat, bytesOf(KVX_TEST_PROGRAM));
    EXPECT_EQ(program.kind, LibraryImage::Executable);
#ifdef KVX_TEST_BUNDLE_OTHER_QT
    const LibraryImage other = readAs(nativeFormat, bytesOf(KVX_TEST_BUNDLE_OTHER_QT));
    EXPECT_EQ(LibraryImageReader::qtCoreMajor(other.needed), QT_VERSION_MAJOR == 5 ? 6 : 5);
#endif
}

// Whatever the file, the readers answer and stay within it: other files, other formats, and
// images cut short at every length up to their tables.
TEST(LibraryImage, ForeignAndCutImagesAreToldApart)
{
    const QByteArray library = bytesOf(KVX_TEST_BUNDLE_ALPHA);
    ASSERT_FALSE(library.isEmpty());
    for (const LibraryImage::Format format :
         { LibraryImage::Elf, LibraryImage::Pe, LibraryImage::MachO }) {
        SCOPED_TRACE(int(format));
        EXPECT_EQ(readAs(format, QByteArray("this is not a library\n")).kind,
                  LibraryImage::NotAnImage);
        EXPECT_EQ(readAs(format, QByteArray()).kind, LibraryImage::NotAnImage);
        if (format != nativeFormat)
            EXPECT_EQ(readAs(format, library).kind, LibraryImage::NotAnImage);
    }
    int damaged = 0;
    for (int length = 1; length < 4096 && length < library.size(); length += 7) {
        const LibraryImage cut = readAs(nativeFormat, library.left(length));
        EXPECT_NE(cut.kind, LibraryImage::SharedLibrary) << length;
        damaged += cut.kind == LibraryImage::Damaged ? 1 : 0;
    }
    EXPECT_GT(damaged, 0);
}

#if defined(KVX_TEST_IMAGE_PE_QT6)
struct ForeignCase
{
    const char *name;
    const char *path;
    LibraryImage::Format format;
    quint32 cpuType; // for a universal Mach-O file
    int bits;
    quint32 machine;
    const char *machineName;
    int qtMajor;
    LibraryImage::Answer getBundle;
    QStringList searchAfter;
};

void PrintTo(const ForeignCase &row, std::ostream *out)
{
    *out << row.name;
}

class ForeignImage : public ::testing::TestWithParam<ForeignCase>
{
};

TEST_P(ForeignImage, ReadsItsProcessorItsQtAndItsEntryPoint)
{
    const ForeignCase &c = GetParam();
    const QByteArray bytes = bytesOf(c.path);
    ASSERT_FALSE(bytes.isEmpty()) << c.path;
    const LibraryImage image = readAs(c.format, bytes, c.cpuType);
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.kind, LibraryImage::SharedLibrary) << qPrintable(image.damage);
    EXPECT_EQ(image.bits, c.bits);
    EXPECT_EQ(image.machine, c.machine);
    EXPECT_EQ(image.machineName, QLatin1String(c.machineName));
    EXPECT_EQ(LibraryImageReader::qtCoreMajor(image.needed), c.qtMajor)
        << qPrintable(image.needed.join(QLatin1Char(' ')));
    EXPECT_EQ(image.exportsGetBundle, c.getBundle);
    EXPECT_EQ(image.searchAfter, c.searchAfter);
    // The one that this process's loader takes: a 64-bit x86 PE image, on Windows.
#ifdef Q_OS_WIN
    const bool suits = c.format == LibraryImage::Pe && c.machine == 0x8664;
#else
    const bool suits = false;
#endif
    EXPECT_EQ(LibraryVerdict::suitsThisProcess(image, nullptr), suits);
    // Cut within its first third, where these small images keep what a loader maps, an image is
    // never taken for a library. (Cut later, it may still be one: a loader never reads the
    // section headers and symbols for debuggers at an ELF file's end, or the other slices of a
    // universal file.)
    for (int length = 1; length < bytes.size() / 3; length += 31)
        EXPECT_NE(readAs(c.format, bytes.left(length), c.cpuType).kind, LibraryImage::SharedLibrary)
            << length;
}

const quint32 x86_64 = 0x01000007;
const quint32 arm64 = 0x0100000c;

const ForeignCase foreignCases[] = {
    { "PeForQt6",
      KVX_TEST_IMAGE_PE_QT6,
      LibraryImage::Pe,
      0,
      64,
      0x8664,
      "x86-64",
      6,
      LibraryImage::Yes,
      {} },
    { "PeForQt5WithoutGetbundle",
      KVX_TEST_IMAGE_PE_QT5_NO_ENTRY,
      LibraryImage::Pe,
      0,
      64,
      0x8664,
      "x86-64",
      5,
      LibraryImage::No,
      {} },
    { "Pe32Bit",
      KVX_TEST_IMAGE_PE_X86,
      LibraryImage::Pe,
      0,
      32,
      0x14c,
      "x86",
      0,
      LibraryImage::Yes,
      {} },
    { "MachOForQt5",
      KVX_TEST_IMAGE_MACHO_QT5,
      LibraryImage::MachO,
      0,
      64,
      x86_64,
      "x86-64",
      5,
      LibraryImage::Yes,
      { QStringLiteral("@loader_path/../Frameworks") } },
    // Linked against the stub, it loads Qt Core without calling into it.
    { "MachOArm64WithoutGetbundle",
      KVX_TEST_IMAGE_MACHO_ARM64,
      LibraryImage::MachO,
      0,
      64,
      arm64,
      "ARM64",
      5,
      LibraryImage::No,
      {} },
    { "UniversalMachOArm64Slice",
      KVX_TEST_IMAGE_MACHO_UNIVERSAL,
      LibraryImage::MachO,
      arm64,
      64,
      arm64,
      "ARM64",
      5,
      LibraryImage::No,
      {} },
    { "UniversalMachOX86Slice",
      KVX_TEST_IMAGE_MACHO_UNIVERSAL,
      LibraryImage::MachO,
      x86_64,
      64,
      x86_64,
      "x86-64",
      5,
      LibraryImage::Yes,
      { QStringLiteral("@loader_path/../Frameworks") } },
    { "ElfForAArch64",
      KVX_TEST_IMAGE_ELF_AARCH64,
      LibraryImage::Elf,
      0,
      64,
      183,
      "AArch64",
      0,
      LibraryImage::Yes,
      {} },
    { "Elf32BitX86",
      KVX_TEST_IMAGE_ELF_X86,
      LibraryImage::Elf,
      0,
      32,
      3,
      "x86",
      0,
      LibraryImage::Yes,
      {} },
};

INSTANTIATE_TEST_SUITE_P(Formats, ForeignImage, ::testing::ValuesIn(foreignCases),
                         [](const ::testing::TestParamInfo<ForeignCase> &info) {
                             return std::string(info.param.name);
                         });

// A universal file without a slice for the processor asked for names the slices it has.
TEST(LibraryImage, UniversalFileWithoutTheSliceNamesItsSlices)
{
    const LibraryImage image
        = readAs(LibraryImage::MachO, bytesOf(KVX_TEST_IMAGE_MACHO_UNIVERSAL), 18 /* PowerPC */);
    EXPECT_EQ(image.slices, QStringList({ QStringLiteral("x86-64"), QStringLiteral("ARM64") }));
    EXPECT_FALSE(LibraryVerdict::suitsThisProcess(image, nullptr));
}
#else
TEST(LibraryImage, ForeignImagesAreRead)
{
    GTEST_SKIP() << "clang, lld or the llvm tools were missing at configure time: no PE or "
                    "Mach-O image was built to read";
}
#endif

} // namespace
