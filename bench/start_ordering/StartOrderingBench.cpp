// Start ordering on long Required chains and on wide layers: the cost should grow close to
// linearly with the number of bundles (compare the per-bundle times across sizes).

#include "Bundle.h"
#include "OrderingStage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct Graph
{
    std::vector<std::unique_ptr<Bundle>> bundles;
    QList<Bundle *> list;
};

// Bundle i requires bundle i - 1; listed last first.
Graph chain(int length)
{
    Graph graph;
    for (int i = 0; i < length; ++i) {
        graph.bundles.push_back(std::make_unique<Bundle>());
        graph.bundles.back()->setState(Resolved);
        if (i > 0)
            graph.bundles[i]->linkTo(graph.bundles[i - 1].get(), Required);
    }
    for (auto it = graph.bundles.rbegin(); it != graph.bundles.rend(); ++it)
        graph.list.append(it->get());
    return graph;
}

// Layers of 100 bundles, each requiring every bundle of the layer below.
Graph layers(int size)
{
    const int width = 100;
    Graph graph;
    for (int i = 0; i < size; ++i) {
        graph.bundles.push_back(std::make_unique<Bundle>());
        graph.bundles.back()->setState(Resolved);
        const int layerStart = i / width * width;
        for (int j = layerStart - width; j >= 0 && j < layerStart; ++j)
            graph.bundles[i]->linkTo(graph.bundles[j].get(), Required);
        graph.list.append(graph.bundles.back().get());
    }
    return graph;
}

void orderGraph(benchmark::State &state, Graph (*build)(int))
{
    const Graph graph = build(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(StartStage::order(graph.list, graph.list, nullptr).order.size());
    state.SetComplexityN(state.range(0));
    state.counters["per_bundle"] = benchmark::Counter(double(state.range(0)),
                                                      benchmark::Counter::kIsIterationInvariantRate
                                                          | benchmark::Counter::kInvert);
}

void BM_OrderChain(benchmark::State &state)
{
    orderGraph(state, chain);
}

void BM_OrderLayers(benchmark::State &state)
{
    orderGraph(state, layers);
}

} // namespace

BENCHMARK(BM_OrderChain)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_OrderLayers)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK_MAIN();
