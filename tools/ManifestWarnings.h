#ifndef MANIFESTWARNINGS_H
#define MANIFESTWARNINGS_H

#include "ManifestFields.h"

#include <QString>

// What is valid in a manifest but almost surely a mistake, in words: the rules that kvx check and
// the explanations of a start (plan, run, report) share, so that both say the same.
namespace ManifestWarnings {

// A key the reader does not take, with the known key it most resembles. line and column (from 1)
// say where it stands, 0 when unknown. Empty for a key left out on purpose: "$schema", by which
// editors find the manifest's schema.
QString unknownKey(const UnknownKey &key, int line = 0, int column = 0);

// Why the pattern of the dependency (its index in the manifest) does not say what it seems to,
// or an empty text when it does: only "~.~.~.~" and "N.~.~.~" mean what they show, since of any
// other pattern only the first field counts.
QString pattern(int dependency, const QString &pattern);

// Why a "LoadDLL" entry loads code from outside the bundle's folder (an absolute path, or one that
// climbs out of the folder), or an empty text when it stays inside.
QString libraryEntry(const QString &entry);

// The line and column (both from 1; the column counts characters) of a byte offset into UTF-8
// text.
void lineAndColumn(const QByteArray &utf8, int offset, int *line, int *column);

} // namespace ManifestWarnings

#endif // MANIFESTWARNINGS_H
