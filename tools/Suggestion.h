#ifndef SUGGESTION_H
#define SUGGESTION_H

#include <QString>
#include <QStringList>

// The word a user most likely meant, for "did you mean" in the tool's messages.
namespace Suggestion {

// The candidate nearest to the word, or an empty text when none is near enough to suggest. Case,
// blanks, "_" and "-" play no part ("bundle_name" is "Bundle Name"); a swap of two neighbouring
// letters counts as one mistake ("plna" is "plan", "Dependencies" is "Dependencise"), and a word of
// four or more letters found inside a candidate is near it ("Version" is "Bundle Version"). Of
// candidates equally near, the first.
QString closest(const QString &word, const QStringList &candidates);

// The word with case, blanks, "_" and "-" taken out, as closest compares it.
QString loose(const QString &word);

} // namespace Suggestion

#endif // SUGGESTION_H
