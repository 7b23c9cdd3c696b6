#ifndef TEXTDECODING_H
#define TEXTDECODING_H

#include <QByteArray>
#include <QString>

// How the library turns the bytes of manifests and record files into text. Installed files must
// mean the same whatever Qt the host is built with, so both functions give what Qt 5.15 gives,
// on Qt 6 as well.

// The text of UTF-8 bytes as QString::fromUtf8 reads a byte array on Qt 5: up to the first NUL
// byte (Qt 6 reads past it), a leading byte-order mark skipped, every invalid sequence replaced by
// U+FFFD.
QString utf8Text(const QByteArray &bytes);

// The text of a file's bytes as a text stream decodes them: UTF-8 (as utf8Text, but past NUL
// bytes, and a sequence cut off at the end replaced) unless the bytes begin with the byte-order
// mark of UTF-32 or UTF-16 in either byte order. The mark itself is dropped. UTF-16 and UTF-32
// units are taken as they are, surrogates unchecked, and an incomplete unit at the end is dropped.
QString unicodeText(const QByteArray &bytes);

#endif // TEXTDECODING_H
