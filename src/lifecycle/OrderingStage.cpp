#include "OrderingStage.h"

#include "AddressIndex.h"
#include "Bundle.h"
#include "LoadAhead.h"
#include "ParallelFor.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Containers::blockSize;
using Containers::keepLoaded;

// The positions and Required links of a list's bundles, fetched into flat arrays on several
// threads (one for each 8,192 bundles, at most 8): nearly every bundle is a cache miss, and one
// bundle's fields do not depend on another's. Bundle i's links are required[firstRequired[i]]
// up to firstRequired[i + 1].
struct ListedLinks
{
    explicit ListedLinks(const QList<Bundle *> &list)
        : positions(size_t(list.size()))
        , firstRequired(size_t(list.size()) + 1, 0)
    {
        const int count = list.size();
        const auto inRuns = [count](const auto &body) {
            Threads::forEachRun(count, 1024, { 8192, 8 }, body);
        };
        inRuns([&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                positions[size_t(i)] = list.at(i)->getPosition();
                firstRequired[size_t(i) + 1] = list.at(i)->requiredBundlesRef().size();
            }
        });
        for (int i = 0; i < count; ++i)
            firstRequired[size_t(i) + 1] += firstRequired[size_t(i)];
        required.resize(size_t(firstRequired.back()));
        inRuns([&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                const QList<Bundle *> &links = list.at(i)->requiredBundlesRef();
                std::copy(links.cbegin(), links.cend(),
                          required.begin() + firstRequired[size_t(i)]);
            }
        });
    }

    std::vector<qint32> positions;
    std::vector<int> firstRequired;
    std::vector<Bundle *> required;
};

// The bundles that ordering looks at, numbered in the order they are first met, and the Required
// links that go out of the resolved and the chosen ones. Each bundle object is read once, in one
// pass over each list; the cycle check and the levels then run on flat arrays of numbers. The
// links into a bundle are those out of the others, so the requiredBy lists are never read: every
// link stands in both lists.
class RequiredGraph
{
public:
    // The cycle check covers the links out of `resolved`; `start`, when given, is the list to
    // order.
    // The start list is mostly made of resolved bundles: the numbering grows if it is not.
    RequiredGraph(const QList<Bundle *> &resolved, const QList<Bundle *> *start)
        : nodes(resolved.size())
    {
        resolvedNodes.reserve(resolved.size());
        readList(resolved, InResolved);
        if (start)
            readList(*start, InStart);
        linkIncoming();
    }

    // True when no Required link out of a resolved bundle leads into a cycle. Kahn's algorithm:
    // repeatedly take away the bundles that require nothing left, and with them the links that
    // point to them. A link that never goes leads, along Required links, into a cycle.
    bool acyclic() const
    {
        const int nodeCount = nodes.size();
        QVector<int> remaining(nodeCount, 0);
        int links = 0;
        QVector<int> ready;
        ready.reserve(nodeCount);
        for (int node = 0; node < nodeCount; ++node) {
            if (flags.at(node) & InResolved) {
                remaining[node] = outCount.at(node);
                links += outCount.at(node);
            }
            if (remaining.at(node) == 0)
                ready.append(node);
        }
        int removed = 0;
        for (int next = 0; next < ready.size(); ++next) {
            const int node = ready.at(next);
            for (int i = firstIn.at(node); i < firstIn.at(node + 1); ++i) {
                const int dependent = incoming.at(i);
                if (!(flags.at(dependent) & InResolved))
                    continue;
                ++removed;
                if (--remaining[dependent] == 0)
                    ready.append(dependent);
            }
        }
        return removed == links;
    }

    // The chosen bundles level by level, as emitReadyLevels gives them for a map that holds each
    // chosen bundle with the size of its requiredBundles: first those that require nothing, then
    // those whose required bundles all lie in the levels before. Within a level the bundles go in
    // discovery order, by position, so that one installation starts the same way in every
    // process; bundles of one position (read by different starts of one manager, or by none) go
    // in the order of the list to order. Bundles whose counts can never reach zero are left out.
    // `emitted`, when given, receives a flag per node: in the result.
    QList<Bundle *> startOrder(QVector<char> *emitted = nullptr) const
    {
        const int nodeCount = nodes.size();
        QVector<int> pending(nodeCount, 0);
        QVector<int> order;
        order.reserve(nodeCount);
        for (int node = 0; node < nodeCount; ++node) {
            if (!(flags.at(node) & InStart))
                continue;
            pending[node] = outCount.at(node);
            if (pending.at(node) == 0)
                order.append(node);
        }
        // Each level is gathered at the end of the order while the one before it is walked: a
        // bundle whose count falls to zero during a level waits for the next.
        QList<Bundle *> result;
        result.reserve(order.size());
        QVector<std::pair<quint64, int>> byPosition;
        int levelBegin = 0;
        while (levelBegin < order.size()) {
            const int levelEnd = order.size();
            sortByPosition(order, levelBegin, levelEnd, byPosition, result);
            for (int next = levelBegin; next < levelEnd; ++next) {
                const int node = order.at(next);
                for (int i = firstIn.at(node); i < firstIn.at(node + 1); ++i) {
                    const int dependent = incoming.at(i);
                    if ((flags.at(dependent) & InStart) && --pending[dependent] == 0)
                        order.append(dependent);
                }
            }
            levelBegin = levelEnd;
        }
        if (emitted) {
            emitted->fill(0, nodeCount);
            for (const int node : qAsConst(order))
                (*emitted)[node] = 1;
        }
        return result;
    }

    // For every bundle of the start list that startOrder left out: the first bundle it requires
    // that is not in the start list, or else the left-out bundle through which it was reached
    // first, walking from those bundles to the bundles that require them, breadth first, from the
    // resolved list's order.
    void recordLeftOut(const QList<Bundle *> &resolved, int ordered, const QVector<char> &emitted,
                       StartFacts &facts) const
    {
        int inStart = 0;
        for (const quint8 flag : flags)
            inStart += (flag & InStart) ? 1 : 0;
        if (ordered >= inStart)
            return;
        QVector<char> traced(nodes.size(), 0);
        QVector<int> queue;
        for (int r = 0; r < resolved.size(); ++r) {
            const int node = resolvedNodes.at(r);
            if (!(flags.at(node) & InStart) || emitted.at(node) || traced.at(node))
                continue;
            for (int i = firstOut.at(node); i < firstOut.at(node) + outCount.at(node); ++i) {
                const int target = linkTargets.at(i);
                if (flags.at(target) & InStart)
                    continue;
                traced[node] = 1;
                queue.append(node);
                if (BundleFacts *fact = facts.atPosition(positionOf(node))) {
                    fact->ordering = OrderingFact::RequiresUnchosen;
                    fact->cause = positionOf(target);
                }
                break;
            }
        }
        for (int next = 0; next < queue.size(); ++next) {
            const int cause = queue.at(next);
            for (int i = firstIn.at(cause); i < firstIn.at(cause + 1); ++i) {
                const int node = incoming.at(i);
                if (!(flags.at(node) & InStart) || emitted.at(node) || traced.at(node))
                    continue;
                traced[node] = 1;
                queue.append(node);
                if (BundleFacts *fact = facts.atPosition(positionOf(node))) {
                    fact->ordering = OrderingFact::RequiresLeftOut;
                    fact->cause = positionOf(cause);
                }
            }
        }
    }

    // Marks the resolved bundles that lie on a cycle of Required links among the resolved
    // bundles, with the number of their strongly connected component. Tarjan's algorithm on an
    // explicit stack, so that a long chain cannot exhaust the call stack.
    void recordCycles(StartFacts &facts) const
    {
        const int nodeCount = nodes.size();
        QVector<int> order(nodeCount, -1);
        QVector<int> low(nodeCount, 0);
        QVector<char> onStack(nodeCount, 0);
        QVector<int> stack;
        struct Frame
        {
            int node;
            int next;
        };
        QVector<Frame> frames;
        int counter = 0;
        int components = 0;
        for (int root = 0; root < nodeCount; ++root) {
            if (!(flags.at(root) & InResolved) || order.at(root) >= 0)
                continue;
            const auto enter = [&](int node) {
                order[node] = low[node] = counter++;
                stack.append(node);
                onStack[node] = 1;
                frames.append({ node, firstOut.at(node) });
            };
            enter(root);
            while (!frames.isEmpty()) {
                Frame &frame = frames.last();
                if (frame.next < firstOut.at(frame.node) + outCount.at(frame.node)) {
                    const int target = linkTargets.at(frame.next++);
                    if (!(flags.at(target) & InResolved))
                        continue;
                    if (order.at(target) < 0)
                        enter(target);
                    else if (onStack.at(target))
                        low[frame.node] = qMin(low.at(frame.node), order.at(target));
                    continue;
                }
                const int node = frame.node;
                frames.removeLast();
                if (!frames.isEmpty())
                    low[frames.last().node] = qMin(low.at(frames.last().node), low.at(node));
                if (low.at(node) != order.at(node))
                    continue;
                const int top = stack.size();
                int bottom = top;
                do {
                    --bottom;
                    onStack[stack.at(bottom)] = 0;
                } while (stack.at(bottom) != node);
                bool selfLink = false;
                for (int i = firstOut.at(node); i < firstOut.at(node) + outCount.at(node); ++i)
                    selfLink = selfLink || linkTargets.at(i) == node;
                if (top - bottom > 1 || selfLink) {
                    for (int k = bottom; k < top; ++k) {
                        if (BundleFacts *fact = facts.atPosition(positionOf(stack.at(k)))) {
                            fact->ordering = OrderingFact::InCycle;
                            fact->cause = components;
                        }
                    }
                }
                ++components;
                stack.resize(bottom);
            }
        }
    }

private:
    enum Flag : quint8 { InResolved = 1, InStart = 2, LinksRead = 4 };

    // Read only for the few bundles that facts are recorded for: another field of every bundle
    // read while the graph is built would cost a cache miss per bundle.
    qint32 positionOf(int node) const { return nodes.at(node)->getPosition(); }

    // What a level is sorted by: the position, then the place in the list to order.
    quint64 levelKey(int node) const
    {
        return (quint64(quint32(positions.at(node)) ^ 0x80000000u) << 32)
            | quint32(startPlaces.at(node));
    }

    // The bundle's number, given on first sight.
    int nodeOf(Bundle *bundle)
    {
        bool isNew = false;
        const int node = nodes.insert(bundle, isNew);
        if (isNew) {
            flags.append(0);
            firstOut.append(0);
            outCount.append(0);
            positions.append(-1);
            startPlaces.append(0);
        }
        return node;
    }

    // Numbers every bundle of the list and its required bundles, and records each listed
    // bundle's links once. The resolved list's positions and links are fetched ahead, on several
    // threads (ListedLinks); for the list to order, mostly resolved bundles whose links are read
    // by then, a short loop first reads what a block of bundles needs, so that the cache misses
    // overlap.
    void readList(const QList<Bundle *> &list, quint8 flag)
    {
        if (flag == InResolved) {
            const ListedLinks links(list);
            for (int begin = 0; begin < list.size(); begin += blockSize) {
                const int end = qMin(list.size(), begin + blockSize);
                quint32 sum = 0;
                for (int i = begin; i < end; ++i)
                    sum += nodes.loadAhead(list.at(i));
                for (int k = links.firstRequired[size_t(begin)];
                     k < links.firstRequired[size_t(end)]; ++k)
                    sum += nodes.loadAhead(links.required[size_t(k)]);
                keepLoaded(sum);
                for (int i = begin; i < end; ++i) {
                    const int node = readNode(list.at(i), i, flag);
                    if (node >= 0)
                        readLinks(node, links.positions[size_t(i)], links.required,
                                  links.firstRequired[size_t(i)],
                                  links.firstRequired[size_t(i) + 1]
                                      - links.firstRequired[size_t(i)]);
                }
            }
            return;
        }
        for (int begin = 0; begin < list.size(); begin += blockSize) {
            const int end = qMin(list.size(), begin + blockSize);
            quint32 sum = 0;
            for (int i = begin; i < end; ++i)
                sum += nodes.loadAhead(list.at(i));
            keepLoaded(sum);
            for (int i = begin; i < end; ++i) {
                Bundle *bundle = list.at(i);
                const int node = readNode(bundle, i, flag);
                if (node < 0)
                    continue;
                const QList<Bundle *> &required = bundle->requiredBundlesRef();
                readLinks(node, bundle->getPosition(), required, 0, required.size());
            }
        }
    }

    // Numbers a listed bundle and marks it; returns its node when its links are still to be
    // read, -1 when they have been.
    int readNode(Bundle *bundle, int place, quint8 flag)
    {
        const int node = nodeOf(bundle);
        if (flag == InResolved)
            resolvedNodes.append(node);
        if (flag == InStart && !(flags.at(node) & InStart))
            startPlaces[node] = place;
        flags[node] |= flag;
        if (flags.at(node) & LinksRead)
            return -1;
        flags[node] |= LinksRead;
        return node;
    }

    // The node's position and its links, required[first] up to required[first + count].
    template<typename Required>
    void readLinks(int node, qint32 position, const Required &required, int first, int count)
    {
        positions[node] = position;
        firstOut[node] = linkTargets.size();
        outCount[node] = count;
        for (int k = first; k < first + count; ++k)
            linkTargets.append(nodeOf(required[k]));
    }

    void linkIncoming()
    {
        const int nodeCount = nodes.size();
        firstIn.fill(0, nodeCount + 1);
        for (const int target : qAsConst(linkTargets))
            ++firstIn[target + 1];
        for (int node = 0; node < nodeCount; ++node)
            firstIn[node + 1] += firstIn[node];
        incoming.resize(linkTargets.size());
        QVector<int> fill = firstIn;
        for (int node = 0; node < nodeCount; ++node) {
            for (int i = firstOut.at(node); i < firstOut.at(node) + outCount.at(node); ++i)
                incoming[fill[linkTargets.at(i)]++] = node;
        }
    }

    // Puts the level order[begin, end) in its order (see levelKey) and appends its bundles to
    // result.
    void sortByPosition(QVector<int> &order, int begin, int end,
                        QVector<std::pair<quint64, int>> &scratch, QList<Bundle *> &result) const
    {
        if (end - begin == 1) {
            result.append(nodes.at(order.at(begin)));
            return;
        }
        scratch.clear();
        for (int i = begin; i < end; ++i)
            scratch.append({ levelKey(order.at(i)), order.at(i) });
        std::sort(scratch.begin(), scratch.end());
        for (int i = begin; i < end; ++i) {
            order[i] = scratch.at(i - begin).second;
            result.append(nodes.at(order.at(i)));
        }
    }

    Containers::AddressIndex<Bundle> nodes;
    QVector<int> resolvedNodes; // the node of each bundle of the resolved list, in its order
    QVector<quint8> flags;
    QVector<qint32> positions; // each listed bundle's, read with its links
    QVector<int> startPlaces; // each bundle's first place in the list to order
    QVector<int> firstOut; // links out of each bundle, as positions into linkTargets
    QVector<int> outCount;
    QVector<int> linkTargets; // per link: the required bundle, grouped by dependent
    QVector<int> firstIn; // links into each bundle, as positions into incoming
    QVector<int> incoming; // per link into a bundle: the dependent
};

} // namespace

namespace StartStage {

StartOrder order(const QList<Bundle *> &resolved, const QList<Bundle *> &chosen, StartFacts *facts)
{
    const RequiredGraph graph(resolved, &chosen);
    StartOrder result;
    result.cycle = !graph.acyclic();
    if (result.cycle) {
        if (facts)
            graph.recordCycles(*facts);
        return result;
    }
    QVector<char> emitted;
    result.order = graph.startOrder(facts ? &emitted : nullptr);
    if (facts)
        graph.recordLeftOut(resolved, result.order.size(), emitted, *facts);
    return result;
}

} // namespace StartStage
