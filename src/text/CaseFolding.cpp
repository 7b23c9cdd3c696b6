#include "CaseFolding.h"

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
namespace {

// The capitals that Qt 5.15's Unicode tables do not know; the code point starts at text[i], and
// its size in units is given back.
bool isNewCapital(const QString &text, int i, int &size)
{
    const ushort unit = text.at(i).unicode();
    size = 1;
    if (unit == 0x2c2f || unit == 0xa7c0 || unit == 0xa7d0 || unit == 0xa7d6 || unit == 0xa7d8)
        return true;
    if (unit != 0xd801 || i + 1 >= text.size())
        return false;
    const ushort low = text.at(i + 1).unicode();
    // U+10570 to U+10595 without the gaps at U+1057B, U+1058B and U+10593.
    if (low < 0xdd70 || low > 0xdd95 || low == 0xdd7b || low == 0xdd8b || low == 0xdd93)
        return false;
    size = 2;
    return true;
}

} // namespace
#endif

QString lowerCase(const QString &text)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Rare enough to look for before lower-casing; lower-casing works one code point at a time,
    // so the text around such a capital is lower-cased piece by piece.
    int from = 0;
    QString lower;
    for (int i = 0; i < text.size(); ++i) {
        int size = 0;
        if (!isNewCapital(text, i, size))
            continue;
        lower += QStringView(text).mid(from, i - from).toString().toLower();
        lower.append(text.constData() + i, size);
        from = i + size;
        i += size - 1;
    }
    if (from > 0)
        return lower + QStringView(text).mid(from).toString().toLower();
#endif
    return text.toLower();
}
