/*
 * Puts into words what a valid manifest probably gets wrong: a key that is not read, a version
 * pattern that means less than it shows, a library entry that leads out of the bundle's folder.
 * Each of these checks returns one sentence, or an empty text when there is nothing to say, so
 * callers test for empty before they add it. A helper turns byte offsets into the line and column
 * a key warning can quote. Nothing is kept between calls, so they may come in any order.
 */
#include "ManifestWarnings.h"

#include "ManifestFormat.h"
#include "Suggestion.h"
#include "VersionPattern.h"

#include <QDir>

namespace ManifestWarnings {

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// "A", "B" and "C"
QString listed(const QStringList &words)
{
    // Needs at least two words to read well: takeLast must not meet an empty list, and a single
    // word would come out with " and " before it.
    QStringList texts;
    for (const QString &word : words)
        texts << quoted(word);
    const QString last = texts.takeLast();
    return texts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

QString unknownKey(const UnknownKey &key, int line, int column)
{
    // A negative dependency index marks a key of the manifest itself; otherwise it counts from 0
    // and is shown from 1. The level also decides which known keys the key is compared with.
    const bool topLevel = key.dependency < 0;
    if (topLevel && key.key == QLatin1String("$schema"))
        return QString();
    const QStringList &known
        = topLevel ? ManifestFormat::manifestKeys() : ManifestFormat::dependencyKeys();
    QString text = topLevel ? QString() : QStringLiteral("dependency %1: ").arg(key.dependency + 1);
    text += QStringLiteral("key ") + quoted(key.key);
    if (line > 0)
        text += QStringLiteral(" (line %1, column %2)").arg(line).arg(column);
    text += QStringLiteral(" is not read");
    const QString meant = Suggestion::closest(key.key, known);
    if (meant.isEmpty()) {
        return text
            + QStringLiteral(": %1 holds only %2")
                  .arg(topLevel ? QStringLiteral("a manifest") : QStringLiteral("a dependency"),
                       listed(known));
    }
    // A misspelt dependencies key costs the bundle its whole list, so the consequence is spelled
    // out.
    const bool dependencies = meant == QLatin1String(ManifestFormat::dependenciesKey);
    if (dependencies)
        text += QStringLiteral(", so these dependencies are ignored");
    // When both keys are equal in their loose form, the intended key is certain and is stated as a
    // rule; otherwise it is only a guess, put as a question.
    if (Suggestion::loose(meant) == Suggestion::loose(key.key))
        return text
            + QStringLiteral(": keys are matched exactly, case and blanks included, so it must "
                             "be ")
            + quoted(meant);
    text += QStringLiteral("; did you mean %1?").arg(quoted(meant));
    if (dependencies)
        text += QStringLiteral(" (the format spells it so)");
    return text;
}

QString pattern(int dependency, const QString &pattern)
{
    if (pattern == QLatin1String(anyVersionPattern))
        return QString();
    const QString where = QStringLiteral("dependency %1: ").arg(dependency + 1);
    // The checker also passes an empty pattern when the version is absent or not a string.
    if (pattern.isEmpty())
        return where
            + QStringLiteral("no \"Bundle Version\" pattern: only versions whose first field is 0 "
                             "satisfy it");
    const QString first = pattern.section(QLatin1Char('.'), 0, 0);
    // The any-version pattern has already returned, so a first field of "~" here, as in "~.1.0.0",
    // does not match every version but counts as 0.
    if (first.isEmpty() || !ManifestFormat::isDigits(first)) {
        return where
            + QStringLiteral("pattern %1 is not the any-version pattern %2: only its first field "
                             "counts, and %3 counts as 0, so only versions whose first field is 0 "
                             "satisfy it")
                  .arg(quoted(pattern), quoted(QLatin1String(anyVersionPattern)), quoted(first));
    }
    // Rebuilds the pattern from its first field alone and compares: "2.~.~.~" comes back unchanged
    // and passes, while "2.1.~.~" also gives "2.~.~.~", differs, and is warned about.
    const QString meant = QString::number(majorNumber(pattern)) + QStringLiteral(".~.~.~");
    if (pattern == meant)
        return QString();
    return where
        + QStringLiteral("pattern %1 stands for every version %2, as %3 does: only the first "
                         "field of a pattern counts")
              .arg(quoted(pattern), QString::number(majorNumber(pattern)), quoted(meant));
}

QString libraryEntry(const QString &entry)
{
    if (entry.isEmpty())
        return QString();
    // The platform's own rules: a backslash separates folders on Windows only.
    if (QDir::isAbsolutePath(entry))
        return QStringLiteral("\"LoadDLL\" entry %1 is an absolute path: its code is loaded from "
                              "outside the bundle's folder")
            .arg(quoted(entry));
    // Cleaning folds inner steps first, so "lib/../a.so" becomes "a.so" and stays inside, while
    // "lib/../../a.so" becomes "../a.so" and is caught. The slash in the test keeps a name such as
    // "..a.so" from matching.
    const QString path = QDir::cleanPath(entry);
    if (path == QLatin1String("..") || path.startsWith(QLatin1String("../")))
        return QStringLiteral("\"LoadDLL\" entry %1 leaves the bundle's folder: its code is "
                              "loaded from outside it")
            .arg(quoted(entry));
    return QString();
}

void lineAndColumn(const QByteArray &utf8, int offset, int *line, int *column)
{
    *line = 1;
    *column = 1;
    const int end = qBound(0, offset, utf8.size());
    for (int i = 0; i < end; ++i) {
        const char c = utf8.at(i);
        if (c == '\n') {
            ++*line;
            *column = 1;
        } else if ((uchar(c) & 0xc0) != 0x80) {
            // Continuation bytes belong to the character before them.
            ++*column;
        }
    }
}

} // namespace ManifestWarnings
