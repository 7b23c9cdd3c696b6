#ifndef AESINSTRUCTIONS_H
#define AESINSTRUCTIONS_H

#include <QtGlobal>

// AES decryption by the processor's own instructions, where it has them (x86-64 with AES-NI,
// asked once): the table code in AES.cpp is the route everywhere else.
namespace AESInstructions {

// Ecb decryption of `length` bytes (whole 16-byte blocks) with the decryption schedule of the
// table code (`rounds` + 1 round keys of four words each). In and out may be the same buffer.
// False, having done nothing, where the processor has no such instructions.
bool decrypt(const quint32 (*roundKeys)[8], int rounds, const unsigned char *in, unsigned char *out,
             quint64 length);

} // namespace AESInstructions

#endif // AESINSTRUCTIONS_H
