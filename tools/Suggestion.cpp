#include "Suggestion.h"

#include <QVector>

#include <algorithm>

namespace Suggestion {

namespace {

// Edits between the two texts: insertions, deletions, replacements and swaps of neighbouring
// letters, each counting one (the restricted Damerau-Levenshtein distance). The texts are short
// words; three rows are all it keeps.
int distance(const QString &a, const QString &b)
{
    const int n = b.size();
    QVector<int> before(n + 1), previous(n + 1), current(n + 1);
    for (int j = 0; j <= n; ++j)
        previous[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= n; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            current[j] = std::min({ previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost });
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[n];
}

// How many mistakes a word of this length may hold and still be recognised.
int allowedMistakes(int length)
{
    if (length <= 4)
        return 1;
    return length <= 8 ? 2 : 3;
}

} // namespace

QString loose(const QString &word)
{
    QString result;
    result.reserve(word.size());
    for (const QChar c : word) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('_') && c != QLatin1Char('-'))
            result.append(c.toLower());
    }
    return result;
}

QString closest(const QString &word, const QStringList &candidates)
{
    const QString wanted = loose(word);
    if (wanted.isEmpty())
        return QString();
    QString best;
    // Twice the mistakes, so that a word found inside a candidate can rank between none and one.
    int bestScore = -1;
    for (const QString &candidate : candidates) {
        const QString known = loose(candidate);
        const int mistakes = distance(wanted, known);
        int score = -1;
        if (mistakes <= allowedMistakes(known.size()))
            score = 2 * mistakes;
        else if (wanted.size() >= 4 && (known.contains(wanted) || wanted.contains(known)))
            score = 1;
        if (score >= 0 && (bestScore < 0 || score < bestScore)) {
            best = candidate;
            bestScore = score;
        }
    }
    return best;
}

} // namespace Suggestion
