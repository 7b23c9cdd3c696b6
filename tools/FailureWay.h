#ifndef FAILUREWAY_H
#define FAILUREWAY_H

#include "StartOutcome.h"

#include <QString>
#include <QStringList>

#include <vector>

// How a bundle came to be unresolved or stuck, as recorded: each bundle names the bundle it
// became so through, and the way ends at a bundle with a cause of its own. Lengths are worked out
// once per bundle, so long ways stay linear.
class FailureWay
{
public:
    FailureWay(const StartOutcome &outcome, bool (*starts)(const BundleFacts &),
               bool (*continues)(const BundleFacts &))
        : outcome(outcome)
        , facts(outcome.run->facts)
        , starts(starts)
        , continues(continues)
        , depths(size_t(outcome.paths.size()), -1)
        , ends(size_t(outcome.paths.size()), -1)
    {
    }

    // The next bundle on the way, or null at its end.
    const Bundle *via(const Bundle *bundle) const
    {
        const BundleFacts &fact = facts.at(bundle->getPosition());
        return continues(fact) ? outcome.byPosition[size_t(fact.cause)] : nullptr;
    }

    // The bundle at the end of the way; worked out with the depths, once per bundle, so that
    // asking it of every bundle on a long way stays linear.
    const Bundle *end(const Bundle *bundle) const
    {
        depth(bundle);
        return outcome.byPosition[size_t(ends[size_t(bundle->getPosition())])];
    }

    // Steps from the bundle to the end of its way.
    int depth(const Bundle *bundle) const
    {
        std::vector<int> walked;
        const Bundle *step = bundle;
        while (step && depths[size_t(step->getPosition())] < 0) {
            walked.push_back(step->getPosition());
            const BundleFacts &fact = facts.at(step->getPosition());
            if (starts(fact) || !continues(fact)) {
                depths[size_t(walked.back())] = 0;
                ends[size_t(walked.back())] = walked.back();
                walked.pop_back();
                break;
            }
            step = outcome.byPosition[size_t(fact.cause)];
        }
        for (auto it = walked.rbegin(); it != walked.rend(); ++it) {
            const int next = facts.at(*it).cause;
            depths[size_t(*it)] = depths[size_t(next)] + 1;
            ends[size_t(*it)] = depths[size_t(*it)] == 0 ? *it : ends[size_t(next)];
        }
        return depths[size_t(bundle->getPosition())];
    }

    // "A -> B -> C" from the bundle to the end of its way, shortened in the middle when long.
    QString chain(const Bundle *from) const
    {
        QStringList steps;
        const Bundle *step = from;
        for (; step && steps.size() < 4; step = via(step))
            steps.append(StartText::label(step));
        if (step) {
            const int left = depth(step);
            if (left > 0)
                steps.append(QStringLiteral("... %1 more ...").arg(left));
            steps.append(StartText::label(end(step)));
        }
        return steps.join(QStringLiteral(" -> "));
    }

private:
    const StartOutcome &outcome;
    const StartFacts &facts;
    bool (*starts)(const BundleFacts &);
    bool (*continues)(const BundleFacts &);
    mutable std::vector<int> depths;
    mutable std::vector<int> ends; // the position at the end of each bundle's way, once known
};

#endif // FAILUREWAY_H
