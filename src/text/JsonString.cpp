#include "JsonString.h"

#include "CaseFolding.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>

namespace JsonString {

namespace {

// The unit written as it is, or with a backslash before it; false for a unit outside printable
// ASCII.
inline bool writeUnit(char *&out, ushort unit)
{
    if (unit < 0x20 || unit >= 0x7f)
        return false;
    if (unit == '"' || unit == '\\')
        *out++ = '\\';
    *out++ = char(unit);
    return true;
}

} // namespace

char *writePrintable(char *out, const QString &text)
{
    const ushort *units = reinterpret_cast<const ushort *>(text.constData());
    const int size = text.size();
    constexpr quint64 lanes = 0x0001000100010001ULL;
    constexpr quint64 bit7 = 0x0080008000800080ULL;
    *out++ = '"';
    int i = 0;
    // Four units at a time: nearly every text is plain, printable ASCII with neither '"' nor '\\'.
    for (; i + 4 <= size; i += 4) {
        const quint64 w = CaseFolding::loadUnits(units + i, 4);
        if (w & CaseFolding::nonAsciiBits)
            return nullptr;
        // Each unit is below 0x80 here, so no sum below carries into the next unit.
        const quint64 control = ~(w + 0x60 * lanes) & bit7;
        const quint64 del = (w + lanes) & bit7;
        if (control | del)
            return nullptr;
        const quint64 quote = ~((w ^ ('"' * lanes)) + 0x7f * lanes) & bit7;
        const quint64 backslash = ~((w ^ ('\\' * lanes)) + 0x7f * lanes) & bit7;
        if (quote | backslash) {
            for (int k = i; k < i + 4; ++k)
                writeUnit(out, units[k]);
            continue;
        }
        const quint32 bytes = quint32((w & 0xff) | ((w >> 8) & 0xff00) | ((w >> 16) & 0xff0000)
                                      | ((w >> 24) & 0xff000000));
        std::memcpy(out, &bytes, 4);
        out += 4;
    }
    for (; i < size; ++i) {
        if (!writeUnit(out, units[i]))
            return nullptr;
    }
    *out++ = '"';
    return out;
}

QByteArray qtForm(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    // The compact form of a one-string array is the string between "[" and "]".
    return array.mid(1, array.size() - 2);
}

void appendScriptSafe(QByteArray *out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const ushort *units = reinterpret_cast<const ushort *>(text.constData());
    const int size = text.size();
    const int start = out->size();
    out->resize(start + size * 6 + 2); // the longest form: every unit as \uXXXX
    char *at = out->data() + start;
    *at++ = '"';
    for (int i = 0; i < size; ++i) {
        const ushort unit = units[i];
        const bool plain = unit >= 0x20 && unit < 0x7f && unit != '"' && unit != '\\' && unit != '<'
            && unit != '>' && unit != '&';
        if (plain) {
            *at++ = char(unit);
        } else {
            *at++ = '\\';
            *at++ = 'u';
            *at++ = hex[(unit >> 12) & 0xf];
            *at++ = hex[(unit >> 8) & 0xf];
            *at++ = hex[(unit >> 4) & 0xf];
            *at++ = hex[unit & 0xf];
        }
    }
    *at++ = '"';
    out->resize(int(at - out->data()));
}

} // namespace JsonString
