#include "VersionPattern.h"

#include "BundleModel.h"

const char anyVersionPattern[] = "~.~.~.~";

qint32 majorNumber(const QString &version)
{
    // Up to nine ASCII digits before the first "." (or the end) always convert, to the value that
    // toInt gives; every other first field takes toInt's own road.
    const QChar *chars = version.constData();
    const int size = version.size();
    qint32 value = 0;
    int digits = 0;
    for (; digits < size && digits < 9; ++digits) {
        const ushort c = chars[digits].unicode();
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    if (digits > 0 && (digits == size || chars[digits] == QLatin1Char('.')))
        return value;

    const int dot = version.indexOf(QLatin1Char('.'));
    const QStringView first = dot < 0 ? QStringView(version) : QStringView(version).left(dot);
    bool ok = false;
    const qint32 number = first.toInt(&ok, 10);
    return ok ? number : 0;
}

bool matchVersion(const QString &pattern, const QString &version)
{
    if (pattern == QLatin1String(anyVersionPattern))
        return true;
    return majorNumber(pattern) == majorNumber(version);
}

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

bool matchesDependency(const QString &name, const QString &version,
                       const DependencySpec &dependency)
{
    if (lowerCase(dependency.name) != lowerCase(name))
        return false;
    return matchVersion(dependency.version, version);
}
