// Throughput of one expectation step on generated data: node updates
// (gene entries x category pairs x nodes) per second.
#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <cstdlib>
#include <vector>

#include "data/Alignment.h"
#include "em/EM.h"
#include "tests/support/engine_fixture.h"
#include "tree/PhylTree.h"

static void BM_EStep(benchmark::State& state) {
    const unsigned leaves = (unsigned)state.range(0);
    const unsigned genes = (unsigned)state.range(1);
    const unsigned sitesPerGene = 12;
    // The programs flush denormals to zero and read denormal operands as zero.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    PhylTree tree;
    Alignment aln;
    EM em;
    srand(777);
    tree.BuildTree(leaves, 0.6);
    aln.Allocate(leaves, genes);
    std::vector<char> states(leaves);
    for (unsigned g = 0; g < genes; g++)
        for (unsigned s = 0; s < sitesPerGene; s++) {
            for (unsigned j = 0; j < leaves; j++) {
                int r = rand() % 20;
                states[j] = (char)(r == 0 ? 2 : r % 2);
            }
            aln.AddPattern(states.data(), g);
        }
    em.allocate(tree.noNodes, genes);
    tamsel_test::SetModelValues(em.model, {0.4, 0.5, 0.8, 0.1, 0.4, 0});
    for (unsigned g = 0; g < genes; g++) em.model.theta[g] = 0.5 + 0.001 * g;
    em.lossDist.SetNoCategories(4);
    em.lossDist.RenderDiscrete(0.8);
    em.gainDist.SetNoCategories(5);
    em.gainDist.RenderDiscrete(1.2, 0.2);

    tamsel_test::Posteriors post(em, aln);
    if (!post.ok()) {
        state.SkipWithError("allocation failed");
        return;
    }
    // One untimed step touches every page of the arrays first.
    post.EStep(aln, tree);
    double updates = (double)post.alpha.noSlots * 20.0 * tree.noNodes;
    for (auto _ : state) {
        bool ok = em.eStep(post.alpha, post.beta, post.gamma, post.wk, aln, tree);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(em.logLikelihood);
    }
    state.counters["entries"] = (double)post.alpha.noSlots;
    state.counters["node_updates/s"] =
        benchmark::Counter(updates, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_EStep)->Args({20, 500})->Args({100, 300})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
