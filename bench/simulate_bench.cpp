// Throughput of the simulation: sites per second on a random tree, with the
// merge of every site into the alignment's distinct patterns.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "data/Alignment.h"
#include "em/EM.h"
#include "tests/support/engine_fixture.h"
#include "tree/PhylTree.h"

static void BM_Simulate(benchmark::State& state) {
    const unsigned leaves = (unsigned)state.range(0);
    const unsigned genes = (unsigned)state.range(1);
    const unsigned sitesPerGene = (unsigned)state.range(2);
    _mm_setcsr(_mm_getcsr() | 0x8040);
    // The simulator writes one progress line per site; keep it off the terminal.
    fflush(stdout);
    int saved = dup(1);
    if (!freopen("/dev/null", "w", stdout)) {
        state.SkipWithError("cannot redirect standard output");
        return;
    }
    size_t patterns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PhylTree tree;
        Alignment aln;
        EM em;
        srand(4242);
        tree.BuildTree(leaves, 1.0);
        aln.Allocate(leaves, genes);
        em.allocate(tree.noNodes, genes);
        EvolModel& m = em.model;
        tamsel_test::SetModelValues(m, {0.6, 1.0, 1.5, 0.05, 0.3, 0.3});
        m.llambda = 1.0;
        m.glambda = 1.0;
        std::vector<unsigned> sites(genes, sitesPerGene);
        unsigned* noSites = sites.data();
        char project[] = "bench";
        state.ResumeTiming();
        m.Simulate(aln, tree, 0.02, noSites, false, project);
        patterns = aln.noPatterns;
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    state.counters["patterns"] = (double)patterns;
    state.counters["sites/s"] = benchmark::Counter((double)genes * sitesPerGene,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// One million sites on 50 leaves, in 1,000 genes and in 20 genes.
BENCHMARK(BM_Simulate)->Args({50, 1000, 1000})->Args({50, 20, 50000})->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
