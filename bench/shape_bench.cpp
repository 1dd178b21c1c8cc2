// Cost of the shape steps and of one full iteration of the fit, on the
// archaeal tree (537 nodes) with the first genes of its profiles and four
// loss and four gain categories.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/Alignment.h"
#include "em/EM.h"
#include "model/GammaDist.h"
#include "tests/support/engine_fixture.h"
#include "tree/PhylTree.h"

#ifndef TAMSEL_BENCH_DATA
// Can be overridden at compile time; the directory must hold tree.phyl, data.ngp.txt and
// data.wp.txt, which the Workload constructor opens by these names.
#define TAMSEL_BENCH_DATA "/work/shared/data/archaea-profiles"
#endif

namespace {

const unsigned kGenes = 5;

// The input and working state that all the benchmarks share. The references are shorthand for
// members of arrays, so arrays must stay declared before them; gamma refers to the pointer itself
// and therefore follows it when Allocate sets it.
struct Workload {
    PhylTree tree;
    Alignment al;
    EM em;
    tamsel_test::Posteriors arrays;
    AlphaArray& alpha = arrays.alpha;
    BetaArray& beta = arrays.beta;
    WkArray& wk = arrays.wk;
    double**& gamma = arrays.gamma;
    bool ok = false;

    // Each early return leaves ok false, which the benchmarks check before they touch anything
    // else. The order matters: the tree gives the leaf count for reading the data, and both give
    // the sizes for the engine's arrays.
    Workload() {
        std::string dir = TAMSEL_BENCH_DATA;
        FILE* f = fopen((dir + "/tree.phyl").c_str(), "r");
        if (!f || !tree.ReadPhylChecked(f, nullptr)) return;
        fclose(f);
        // Keep the first genes only: the posterior arrays grow with the entries.
        FILE* ngpAll = fopen((dir + "/data.ngp.txt").c_str(), "r");
        if (!ngpAll) return;
        // A writable array, because mkstemp replaces the six X characters in place; remove later
        // needs the resulting name.
        char tmpl[] = "/tmp/shape_bench_ngp_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return;
        FILE* ngp = fdopen(fd, "w+");
        unsigned genes = 0;
        // An int, so that EOF stays distinct from every byte value.
        int ch;
        // The count is tested before the read, so copying stops right after the fifth newline. A
        // file with fewer lines is copied whole.
        while (genes < kGenes && (ch = fgetc(ngpAll)) != EOF) {
            fputc(ch, ngp);
            if (ch == '\n') ++genes;
        }
        fclose(ngpAll);
        // Going from writing to reading on one stream needs a repositioning, and the reader must
        // start at the first line.
        rewind(ngp);
        FILE* wp = fopen((dir + "/data.wp.txt").c_str(), "r");
        // A missing pattern file makes read false without calling the reader, and the clean-up
        // below still runs before the return.
        bool read = wp && al.ReadWpNgpChecked(wp, ngp, tree.noLeaves, nullptr);
        if (wp) fclose(wp);
        fclose(ngp);
        remove(tmpl);
        if (!read) return;

        // Must come before the per-gene and per-node values below are stored, as it is given their
        // counts.
        em.allocate(tree.noNodes, al.noGenes);
        em.SetEtaThetaMax(tree);
        EvolModel& m = em.model;
        m.p0 = 0.3;
        m.nu = 0.2;
        m.llambda = 0.8;
        m.glambda = 1.2;
        for (unsigned g = 0; g < al.noGenes; ++g) {
            m.theta[g] = 0.2;
            m.eta[g] = 0.1;
            em.status.thetaByGene[g] = em.status.etaByGene[g] = true;
        }
        for (unsigned x = 0; x < tree.noNodes; ++x) {
            // Node 0 gets zero rates and false flags; every other node starts at 0.05 and 0.3 with
            // its flags set.
            m.phi[x] = x ? 0.05 : 0;
            m.xi[x] = x ? 0.3 : 0;
            em.status.phiByNode[x] = em.status.xiByNode[x] = x != 0;
        }
        em.internalTolerance = 1e-6;
        em.lossDist.SetNoCategories(4);
        em.gainDist.SetNoCategories(4);
        em.lossDist.RenderDiscrete(m.llambda);
        em.gainDist.RenderDiscrete(m.glambda, m.nu);
        arrays.Allocate(em, al);
        // The first expectation step fills the arrays that the timed functions read; it is skipped
        // when their allocation failed.
        ok = arrays.ok() && arrays.EStep(al, tree);
    }
};

Workload& Get() {
    // Built once, on the first call, which each benchmark makes before its timed loop. Changes
    // made by one benchmark are seen by the next.
    static Workload w;
    return w;
}

void BM_QllambdaLiteral(benchmark::State& state) {
    Workload& w = Get();
    if (!w.ok) { state.SkipWithError("no workload"); return; }
    // The objective with the exponential and logarithm inside every term.
    for (auto _ : state) benchmark::DoNotOptimize(tamsel_test::LiteralQllambda(w.em, w.alpha, w.wk, w.al, w.tree, 0.9));
}

// Same arguments as BM_QllambdaLiteral, so the two times compare directly.
void BM_Qllambda(benchmark::State& state) {
    Workload& w = Get();
    if (!w.ok) { state.SkipWithError("no workload"); return; }
    for (auto _ : state) benchmark::DoNotOptimize(w.em.Qllambda(w.alpha, w.wk, w.al, w.tree, 0.9));
}

void BM_Qglambda(benchmark::State& state) {
    Workload& w = Get();
    if (!w.ok) { state.SkipWithError("no workload"); return; }
    for (auto _ : state) benchmark::DoNotOptimize(w.em.Qglambda(w.alpha, w.wk, w.al, w.tree, 0.9));
}

// One l-lambda step (bracketing and Brent's search), from the same start.
void BM_ShapeStepLLambda(benchmark::State& state) {
    Workload& w = Get();
    if (!w.ok) { state.SkipWithError("no workload"); return; }
    for (auto _ : state) {
        // Without this reset, the second pass would start from the result of the first and time a
        // different search.
        w.em.model.llambda = 0.8;
        w.em.maxLLambda(w.alpha, w.wk, w.al, w.tree);
    }
    // Puts back the starting value for the benchmarks that follow.
    w.em.model.llambda = 0.8;
}

void BM_ShapeStepGLambda(benchmark::State& state) {
    Workload& w = Get();
    if (!w.ok) { state.SkipWithError("no workload"); return; }
    for (auto _ : state) {
        w.em.model.glambda = 1.2;
        w.em.maxGLambda(w.alpha, w.wk, w.al, w.tree);
    }
    w.em.model.glambda = 1.2;
}

// One full iteration: the eight steps in their order, each followed by its
// re-rendering and an expectation step.  The model moves on from one
// iteration to the next, as in a run.
void BM_FullIteration(benchmark::State& state) {
    Workload& w = Get();
    if (!w.ok) { state.SkipWithError("no workload"); return; }
    EM& em = w.em;
    for (auto _ : state) {
        em.convergence.ResetParameters();
        em.maxP0(w.beta, w.wk, w.al);
        em.eStep(w.alpha, w.beta, w.gamma, w.wk, w.al, w.tree);
        em.maxTheta(w.alpha, w.wk, w.al, w.tree);
        em.eStep(w.alpha, w.beta, w.gamma, w.wk, w.al, w.tree);
        em.maxPhi(w.alpha, w.wk, w.al, w.tree);
        em.eStep(w.alpha, w.beta, w.gamma, w.wk, w.al, w.tree);
        em.maxEta(w.alpha, w.wk, w.al, w.tree);
        em.eStep(w.alpha, w.beta, w.gamma, w.wk, w.al, w.tree);
        em.maxXi(w.alpha, w.wk, w.al, w.tree);
        em.eStep(w.alpha, w.beta, w.gamma, w.wk, w.al, w.tree);
        em.maxNu(w.wk, w.al);
        // The gain categories depend on both glambda and nu, so they are rendered again after
        // either changes; the loss categories depend on llambda alone.
        em.gainDist.RenderDiscrete(em.model.glambda, em.model.nu);
        em.eStep(w.alpha, w.beta, w.gamma, w.wk, w.al, w.tree);
        em.maxLLambda(w.alpha, w.wk, w.al, w.tree);
        em.lossDist.RenderDiscrete(em.model.llambda);
        em.eStep(w.alpha, w.beta, w.gamma, w.wk, w.al, w.tree);
        em.maxGLambda(w.alpha, w.wk, w.al, w.tree);
        em.gainDist.RenderDiscrete(em.model.glambda, em.model.nu);
        em.eStep(w.alpha, w.beta, w.gamma, w.wk, w.al, w.tree);
    }
}

BENCHMARK(BM_QllambdaLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qllambda)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qglambda)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeStepLLambda)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeStepGLambda)->Unit(benchmark::kMillisecond);
// Registered last because it changes the shared model and arrays, and benchmarks run in
// registration order by default. The fixed count keeps the work the same between runs, since each
// iteration starts where the previous one ended.
BENCHMARK(BM_FullIteration)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
