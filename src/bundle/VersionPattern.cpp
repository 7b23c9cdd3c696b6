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

bool matchesDependency(const QString &name, const QString &version,
                       const DependencySpec &dependency)
{
    if (lowerCase(dependency.name) != lowerCase(name))
        return false;
    return matchVersion(dependency.version, version);
}
