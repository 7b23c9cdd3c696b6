#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Makes any Qt message abort the process, so that it counts as a finding: the library writes no
// message while it reads manifests and records. Call once, from LLVMFuzzerInitialize.
void installFuzzMessageHandler();

// A folder of this process's own below the temporary directory, made on first use and removed at
// exit; the same path for every input.
QString fuzzFolder();

// Replaces the file at the path with the bytes, creating its folders; false when it cannot.
bool writeFuzzFile(const QString &path, const QByteArray &bytes);

// Removes everything inside the folder, leaving the folder itself.
void clearFuzzFolder(const QString &path);

// Aborts with the broken property when the condition fails, so that libFuzzer keeps the input.
void require(bool condition, const char *what);

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

#endif // FUZZSUPPORT_H
