/*
 * Counts the problem rows under the cause at the root of each failure, then sorts the causes by
 * that count. Rows first hold a cause's index in order of finding. Sorting moves the causes, so a
 * last pass over the rows translates these indices.
 */
#include "RootCauses.h"

#include "StartExplainer.h"

#include <QHash>

#include <algorithm>

void RootCauses::collect(const StartExplainer &explainer, StartReport &report)
{
    // Thousands of bundles end at a few hundred roots, which share fewer causes still: each root
    // is put into words once.
    QHash<int, int> byRoot;
    // Different roots can give the same key; they then share one entry and its count.
    QHash<QString, int> byKey;
    for (int i = 0; i < report.bundles.size(); ++i) {
        BundleRow &row = report.bundles[i];
        if (!row.problem)
            continue;
        const int root = explainer.rootOf(i);
        if (root == StartExplainer::noRoot)
            continue;
        auto known = byRoot.constFind(root);
        if (known == byRoot.constEnd()) {
            QString text;
            const QString key = explainer.rootCause(root, &text);
            auto cause = byKey.constFind(key);
            if (cause == byKey.constEnd()) {
                cause = byKey.insert(key, report.rootCauses.size());
                report.rootCauses.append({ text, 0 });
            }
            known = byRoot.insert(root, cause.value());
        }
        row.rootCause = known.value();
        ++report.rootCauses[row.rootCause].blocked;
    }
    // Most first; among equals, the one found first.
    QVector<int> order(report.rootCauses.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&report](int a, int b) {
        return report.rootCauses.at(a).blocked > report.rootCauses.at(b).blocked;
    });
    QVector<int> place(order.size());
    QVector<RootCause> sorted;
    sorted.reserve(order.size());
    // Builds place as the inverse of order: counts 2, 5, 3 give order 1, 2, 0 and place 2, 0, 1,
    // so old index 0 becomes 2.
    for (int i = 0; i < order.size(); ++i) {
        place[order.at(i)] = i;
        sorted.append(report.rootCauses.at(order.at(i)));
    }
    report.rootCauses = std::move(sorted);
    for (BundleRow &row : report.bundles) {
        // Rows without a cause keep -1, which is no index into place.
        if (row.rootCause >= 0)
            row.rootCause = place.at(row.rootCause);
    }
}
