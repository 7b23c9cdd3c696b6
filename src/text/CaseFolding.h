#ifndef CASEFOLDING_H
#define CASEFOLDING_H

#include <QString>
#include <QtGlobal>

#include <cstring>

// Case-insensitive names are hashed and compared four UTF-16 units at a time, packed in a 64-bit
// word. Nearly every name is ASCII, and for ASCII the lower-case form differs only in A to Z, so
// such a word can be folded in place instead of building the lower-case text.
namespace CaseFolding {

// Units with any of these bits set are beyond ASCII: their lower-case form needs QString.
constexpr quint64 nonAsciiBits = 0xff80ff80ff80ff80ULL;

// Up to four units as one word, the first unit in the lowest bytes of memory; missing units are
// zero.
inline quint64 loadUnits(const ushort *units, int count)
{
    quint64 word = 0;
    std::memcpy(&word, units, size_t(count) * sizeof(ushort));
    return word;
}

// Lower-cases the ASCII letters of four units that are all below 0x80: a unit gains 0x20 exactly
// when adding 0x3f sets its bit 7 (unit >= 'A') and adding 0x25 does not (unit <= 'Z'). No unit
// can carry into the next.
inline quint64 foldAsciiWord(quint64 word)
{
    const quint64 atLeastA = word + 0x003f003f003f003fULL;
    const quint64 aboveZ = word + 0x0025002500250025ULL;
    return word | ((atLeastA & ~aboveZ & 0x0080008000800080ULL) >> 2);
}

// Whether the bytes are all ASCII: a text that needs no decoding, and names that lower-case unit
// by unit.
inline bool isAsciiBytes(const char *data, qsizetype size)
{
    // Eight bytes at a time: every manifest's text passes through here.
    quint64 high = 0;
    qsizetype i = 0;
    for (; size - i >= 8; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, sizeof word);
        high |= word;
    }
    for (; i < size; ++i)
        high |= static_cast<unsigned char>(data[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

} // namespace CaseFolding

// The lower-case form of a text (QString::toLower), as Qt 5.15 gives it on every Qt version:
// bundle names are compared in this form, and installed names must match the same way whatever
// Qt the host uses. Qt 6 lower-cases a few capitals that Unicode added after Qt 5.15 (U+2C2F,
// U+A7C0, U+A7D0, U+A7D6, U+A7D8, U+10570 to U+10595); here they stay as they are.
QString lowerCase(const QString &text);

#endif // CASEFOLDING_H
