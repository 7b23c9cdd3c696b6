#include "VersionPattern.h"

#include "Bundle.h"

const char anyVersionPattern[] = "~.~.~.~";

qint32 majorNumber(const QString &version)
{
    const int dot = version.indexOf(QLatin1Char('.'));
    const QStringRef first = dot < 0 ? QStringRef(&version) : version.leftRef(dot);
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

bool matchesDependency(const Bundle *bundle, const DependencySpec &dependency)
{
    if (!bundle)
        return false;
    if (dependency.name.toLower() != bundle->getName().toLower())
        return false;
    return matchVersion(dependency.version, bundle->getVersion());
}
