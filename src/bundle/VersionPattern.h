#ifndef VERSIONPATTERN_H
#define VERSIONPATTERN_H

#include "CaseFolding.h"

#include <QString>
#include <QtGlobal>

struct DependencySpec;

// The pattern every version satisfies, the empty version included. Only this exact text is the
// any-version pattern: "~.~.~" is an ordinary pattern whose first field counts as 0.
extern const char anyVersionPattern[];

// The first field of a version text (the whole text when it holds no ".") as a base-10 number;
// 0 when it does not convert (empty, "~", letters, out of the 32-bit range).
qint32 majorNumber(const QString &version);

// True when the version satisfies the pattern: the any-version pattern matches everything, any
// other pattern matches the versions with the same major number. Pure.
bool matchVersion(const QString &pattern, const QString &version);

// True when the name equals the dependency's name without regard to case and the version
// satisfies the dependency's pattern.
bool matchesDependency(const QString &name, const QString &version,
                       const DependencySpec &dependency);

#endif // VERSIONPATTERN_H
