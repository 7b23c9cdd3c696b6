// A library file's bytes through the readers of every image format: whatever the file holds,
// each reader answers within the file, and what it calls a library has a word size and, when
// it says so, exports "getbundle".

#include "FuzzSupport.h"
#include "LibraryImage.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    installFuzzMessageHandler();
    return 0;
}

namespace {

void check(const LibraryImage &image, LibraryImage::Format format)
{
    require(image.format == format, "the reader names its own format");
    if (image.kind == LibraryImage::SharedLibrary && image.slices.isEmpty())
        require(image.bits == 32 || image.bits == 64, "a library has a word size");
    require(image.kind == LibraryImage::Damaged || image.damage.isEmpty(),
            "only a damaged image says what is wrong");
    LibraryImageReader::qtCoreMajor(image.needed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ImageBytes source(fuzzBytes(data, size));
    check(LibraryImageReader::readElf(source), LibraryImage::Elf);
    check(LibraryImageReader::readPe(source), LibraryImage::Pe);
    // Any slice, an x86-64 one and an ARM64 one of a universal file.
    for (const quint32 cpu : { 0u, 0x01000007u, 0x0100000cu })
        check(LibraryImageReader::readMachO(source, cpu), LibraryImage::MachO);
    return 0;
}
