// Fixtures of the engine shared by the tests and the benchmarks (header-only,
// so that bench/ needs nothing else of tests/): model values set alike on
// every gene and node, the four posterior arrays of an engine, and the shape
// objectives summed term by term as their definitions read.
#pragma once

#include <cmath>

#include "data/Alignment.h"
#include "em/EM.h"
#include "model/GammaDist.h"
#include "model/InvGammaDist.h"
#include "tree/PhylTree.h"

namespace tamsel_test {

// p0 and nu, theta and eta of every gene, phi and xi of every node below the
// root (the root's entries 0).
struct ModelValues {
    double p0, theta, eta, phi, xi, nu;
};

inline void SetModelValues(EvolModel& m, const ModelValues& v) {
    m.p0 = v.p0;
    m.nu = v.nu;
    for (unsigned g = 0; g < m.noGenes; g++) {
        m.theta[g] = v.theta;
        m.eta[g] = v.eta;
    }
    m.phi[0] = m.xi[0] = 0;
    for (unsigned x = 1; x < m.noNodes; x++) {
        m.phi[x] = v.phi;
        m.xi[x] = v.xi;
    }
}

// The posterior arrays of an engine for an alignment, allocated at
// construction or by Allocate once the engine is set up, and released with
// the object.
struct Posteriors {
    EM* em = nullptr;
    AlphaArray alpha;
    BetaArray beta;
    WkArray wk;
    double** gamma = nullptr;
    Posteriors() = default;
    Posteriors(EM& e, const Alignment& aln) { Allocate(e, aln); }
    ~Posteriors() { Release(); }
    Posteriors(const Posteriors&) = delete;
    Posteriors& operator=(const Posteriors&) = delete;
    void Allocate(EM& e, const Alignment& aln) {
        Release();
        em = &e;
        alpha = em->allocateAlpha(aln);
        beta = em->allocateBeta(aln);
        wk = em->allocateWk(aln);
        gamma = em->allocateGamma();
    }
    void Release() {
        if (em == nullptr) return;
        em->deallocateAlpha(alpha);
        em->deallocateBeta(beta);
        em->deallocateWk(wk);
        em->deallocateGamma(gamma);
        gamma = nullptr;
        em = nullptr;
    }
    bool ok() const { return alpha.ok() && beta.ok() && wk.ok() && gamma != nullptr; }
    bool EStep(const Alignment& aln, PhylTree& tree) { return em->eStep(alpha, beta, gamma, wk, aln, tree); }
};

// The l-lambda objective with the exponential and the logarithms taken
// inside every term, in the order of its definition.
inline double LiteralQllambda(EM& em, const AlphaArray& alpha, const WkArray& wk, const Alignment& al,
                              const PhylTree& tree, double lambda) {
    GammaDist dist(em.lossDist.noCategories);
    dist.RenderDiscrete(lambda);
    double Q = 0;
    for (unsigned g = 0; g < al.noGenes; ++g)
        for (unsigned j = 0; j < al.genes[g].noPatterns; ++j) {
            double c = (double)al.genes[g].patternCount[j];
            for (unsigned x = 1; x < tree.noNodes; ++x)
                for (unsigned k = 0; k < em.gainDist.noCategories; ++k)
                    for (unsigned l = 0; l < em.lossDist.noCategories; ++l) {
                        double theta = em.model.theta[g];
                        double E = exp((0 - theta) * dist.rates[l] * tree.branchLength[x]);
                        double Lo = alpha.at(g, j, k, l, 1, 0)[x];
                        double Re = alpha.at(g, j, k, l, 1, 1)[x];
                        double T = Lo > 0 ? Lo * log(1 - (1 - em.model.phi[x]) * E) : Lo;
                        Q += wk.at(g, j, k, l) * c * (T - Re * theta * dist.rates[l] * tree.branchLength[x]);
                    }
        }
    return 0 - Q;
}

// The g-lambda objective in the same way.
inline double LiteralQglambda(EM& em, const AlphaArray& alpha, const WkArray& wk, const Alignment& al,
                              const PhylTree& tree, double lambda) {
    InvGammaDist dist(em.model.nu, em.gainDist.noCategories);
    dist.RenderDiscrete(lambda, em.model.nu);
    double Q = 0;
    for (unsigned g = 0; g < al.noGenes; ++g)
        for (unsigned j = 0; j < al.genes[g].noPatterns; ++j) {
            double c = (double)al.genes[g].patternCount[j];
            for (unsigned x = 1; x < tree.noNodes; ++x)
                for (unsigned k = 1; k < em.gainDist.noCategories; ++k)
                    for (unsigned l = 0; l < em.lossDist.noCategories; ++l) {
                        double E = exp((0 - em.model.eta[g]) * dist.rates[k] * tree.branchLength[x]);
                        double Ab = alpha.at(g, j, k, l, 0, 0)[x];
                        double Ga = alpha.at(g, j, k, l, 0, 1)[x];
                        double T = Ab * log(1 - em.model.xi[x] * (1 - E));
                        if (E != 1) T = T + Ga * log(1 - E);
                        Q += wk.at(g, j, k, l) * c * T;
                    }
        }
    return 0 - Q;
}

}  // namespace tamsel_test
