#include "JsonScanner.h"

#include <QtAlgorithms>

#include <cstring>

namespace {

// The digits a number may have on either side of its point: far from anything a double cannot
// hold, so that the JSON parser is sure to accept every number the scanner takes.
constexpr int maximumDigits = 15;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Byte classes looked up in one step: blanks between tokens, and the bytes that end a run of
// plain string characters (the quotation mark, the backslash, control characters and everything
// above printable ASCII).
struct ByteClasses
{
    constexpr ByteClasses()
    {
        for (int c = 0; c < 256; ++c) {
            blank[c] = c == ' ' || c == '\n' || c == '\r' || c == '\t';
            stop[c] = c < 0x20 || c > 0x7e || c == '"' || c == '\\';
        }
    }
    bool blank[256] = {};
    bool stop[256] = {};
};

constexpr ByteClasses classes;

bool isBlank(char c)
{
    return classes.blank[static_cast<unsigned char>(c)];
}

bool isStop(char c)
{
    return classes.stop[static_cast<unsigned char>(c)];
}

// The stops among eight bytes, as the high bit of each byte, in a dozen operations on the word
// where a look-up per byte would take eight: zero exactly when none is a stop. Each test is a bit
// trick whose carries and borrows run from a marked byte towards the word's high end only, so the
// lowest mark is always a true stop; marks above it may be false.
quint64 stopBits(quint64 word)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const auto zeros = [](quint64 w) { return (w - ones) & ~w & highs; };
    const quint64 control = (word - ones * 0x20) & ~word & highs; // a byte below 0x20
    const quint64 beyond = ((word + ones) | word) & highs; // a byte above 0x7e
    return control | beyond | zeros(word ^ (ones * '"')) | zeros(word ^ (ones * '\\'));
}

// The first stop from p on, or end: a word at a time, then, where the byte order does not put the
// word's first byte lowest, byte by byte from the word that holds one.
const char *nextStop(const char *p, const char *end)
{
    for (quint64 word; end - p >= 8; p += 8) {
        std::memcpy(&word, p, sizeof word);
        if (const quint64 stops = stopBits(word)) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            return p + qCountTrailingZeroBits(stops) / 8;
#else
            break;
#endif
        }
    }
    while (p != end && !isStop(*p))
        ++p;
    return p;
}

} // namespace

JsonScanner::JsonScanner(const char *data, int size)
    : position(data)
    , end(data + (size > 0 ? size : 0))
{
}

bool JsonScanner::giveUp()
{
    handled = false;
    position = end;
    return false;
}

int JsonScanner::peek()
{
    while (position != end && isBlank(*position))
        ++position;
    if (!handled || position == end)
        return -1;
    return static_cast<unsigned char>(*position);
}

bool JsonScanner::atEnd()
{
    return peek() == -1 && handled && depth == 0;
}

bool JsonScanner::open(bool object)
{
    if (depth >= maximumDepth)
        return giveUp();
    ++position;
    if (object)
        objects |= quint32(1) << depth;
    else
        objects &= ~(quint32(1) << depth);
    ++depth;
    afterValue = false;
    return true;
}

bool JsonScanner::beginObject()
{
    if (peek() != '{')
        return giveUp();
    return open(true);
}

bool JsonScanner::beginArray()
{
    if (peek() != '[')
        return giveUp();
    return open(false);
}

// At the byte after a value or after the opening of the innermost container: true when another
// member or element follows (the comma, if any, taken), false when the container closes (the
// closing byte taken).
bool JsonScanner::takeSeparator(char close, bool object)
{
    if (!handled || depth == 0 || bool(objects >> (depth - 1) & 1) != object)
        return giveUp();
    const int c = peek();
    if (c == close) {
        ++position;
        --depth;
        afterValue = true;
        return false;
    }
    if (afterValue) {
        if (c != ',')
            return giveUp();
        ++position;
    }
    return true;
}

bool JsonScanner::takeKey(const char *&key, int &keySize, bool &escaped)
{
    if (peek() != '"' || !scanString(key, keySize, escaped))
        return giveUp();
    if (peek() != ':')
        return giveUp();
    ++position;
    afterValue = false;
    return true;
}

bool JsonScanner::nextMember(const char *&key, int &keySize, bool &escaped)
{
    if (!takeSeparator('}', true))
        return false;
    return takeKey(key, keySize, escaped);
}

bool JsonScanner::nextElement()
{
    return takeSeparator(']', false);
}

bool JsonScanner::scanString(const char *&raw, int &rawSize, bool &escaped)
{
    const char *p = position + 1;
    const char *const start = p;
    escaped = false;
    for (;;) {
        p = nextStop(p, end);
        if (p == end)
            return giveUp();
        const char c = *p;
        if (c == '"')
            break;
        if (c == '\\') {
            if (end - p < 2 || !std::strchr("\"\\/bfnrt", p[1]) || p[1] == '\0')
                return giveUp();
            escaped = true;
            p += 2;
            continue;
        }
        // Control characters and anything above ASCII: the parser's rules for those are its own.
        return giveUp();
    }
    raw = start;
    rawSize = int(p - start);
    position = p + 1;
    return true;
}

bool JsonScanner::scanScalar()
{
    const int c = peek();
    const auto literal = [this](const char *word, int size) {
        if (end - position < size || std::memcmp(position, word, size_t(size)) != 0)
            return giveUp();
        position += size;
        return true;
    };
    if (c == 't')
        return literal("true", 4);
    if (c == 'f')
        return literal("false", 5);
    if (c == 'n')
        return literal("null", 4);
    if (c != '-' && !isDigit(char(c)))
        return giveUp();

    const char *p = position;
    if (*p == '-')
        ++p;
    if (p != end && *p == '0') {
        ++p;
    } else {
        const char *const digits = p;
        while (p != end && isDigit(*p))
            ++p;
        if (p == digits || p - digits > maximumDigits)
            return giveUp();
    }
    if (p != end && *p == '.') {
        const char *const digits = ++p;
        while (p != end && isDigit(*p))
            ++p;
        if (p == digits || p - digits > maximumDigits)
            return giveUp();
    }
    // An exponent can overflow, which the parser rejects; a number that ends the text is not
    // a document either.
    if (p == end || *p == 'e' || *p == 'E')
        return giveUp();
    position = p;
    return true;
}

bool JsonScanner::readString(const char *&raw, int &rawSize, bool &escaped)
{
    if (peek() != '"') {
        skipValue();
        return false;
    }
    if (!scanString(raw, rawSize, escaped))
        return false;
    afterValue = true;
    return true;
}

QString JsonScanner::stringValue(int maximumSize)
{
    const char *raw = nullptr;
    int rawSize = 0;
    bool escaped = false;
    if (!readString(raw, rawSize, escaped))
        return QString();
    return decode(raw, rawSize, escaped, maximumSize);
}

void JsonScanner::skipValue()
{
    // Iterative, so that the depth of the text costs no stack.
    const int base = depth;
    for (;;) {
        const int c = peek();
        const char *key = nullptr;
        int keySize = 0;
        bool escaped = false;
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            if (!open(object))
                return;
            if (peek() == (object ? '}' : ']')) {
                ++position;
                --depth;
                afterValue = true;
            } else {
                if (object && !takeKey(key, keySize, escaped))
                    return;
                continue;
            }
        } else if (c == '"') {
            if (!scanString(key, keySize, escaped))
                return;
            afterValue = true;
        } else {
            if (!scanScalar())
                return;
            afterValue = true;
        }
        // A value ended: close the containers it ends, or go on to the next member or element.
        for (;;) {
            if (depth == base)
                return;
            const bool object = objects >> (depth - 1) & 1;
            const int next = peek();
            if (next == (object ? '}' : ']')) {
                ++position;
                --depth;
                continue;
            }
            if (next != ',') {
                giveUp();
                return;
            }
            ++position;
            if (object && !takeKey(key, keySize, escaped))
                return;
            break;
        }
    }
}

QString JsonScanner::decode(const char *raw, int rawSize, bool escaped, int maximumSize)
{
    if (!escaped)
        return QString::fromLatin1(raw, qMin(rawSize, maximumSize));
    // Each unit is one byte, or two for an escape: the bytes of the units kept are counted first.
    int size = 0;
    int used = 0;
    for (; used < rawSize && size < maximumSize; ++used, ++size) {
        if (raw[used] == '\\')
            ++used;
    }
    rawSize = used;
    QString text(size, Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < rawSize; ++i) {
        char c = raw[i];
        if (c == '\\') {
            switch (raw[++i]) {
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            default: // '"', '\\' and '/' stand for themselves
                c = raw[i];
                break;
            }
        }
        *out++ = QLatin1Char(c);
    }
    return text;
}
