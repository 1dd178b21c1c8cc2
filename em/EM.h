// The estimation engine: settings of a fit, its running results, the model
// being fitted and the posterior arrays shared by the expectation step and the
// maximisation steps.
#pragma once

#include <cstddef>
#include <cstdio>

#include "model/ParameterStatus.h"
#include "model/ParameterInit.h"
#include "em/ParameterConvergence.h"
#include "model/EvolModel.h"
#include "model/InvGammaDist.h"
#include "model/GammaDist.h"

class Alignment;
class PhylTree;

// Posterior arrays, stored compactly: only the slots of each gene's own
// entries exist.  Slot s = entryBase[g] + e for entry e of gene g (entryBase
// has noGenes + 1 entries); each slot holds `stride` doubles per category
// pair:
//   alpha[g][p][k][l][a][b][x]  stride 4N: row 2a + b of N doubles by node
//   beta[g][p][k][l][s][x]      stride 2N: row s of N doubles by node
//   wk[g][p][k][l]              stride 1
// The objects are plain handles: EM::allocate* fills them and
// EM::deallocate* releases their storage.
class PosteriorArray {
public:
    double* data;
    size_t* entryBase;
    unsigned nG;
    unsigned nL;
    unsigned N;
    size_t stride;
    size_t noSlots;

    PosteriorArray() : data(nullptr), entryBase(nullptr), nG(0), nL(0), N(0), stride(0), noSlots(0) {}
    bool ok() const { return data != nullptr || noSlots == 0; }
    // The doubles of category pair (k, l) of entry e of gene g.
    double* pair(unsigned g, unsigned e, unsigned k, unsigned l) const {
        return data + (((entryBase[g] + e) * nG + k) * nL + l) * stride;
    }
    // alpha: the N doubles of parent state a and node state b.
    double* at(unsigned g, unsigned e, unsigned k, unsigned l, unsigned a, unsigned b) const {
        return pair(g, e, k, l) + (2 * a + b) * (size_t)N;
    }
    // beta: the N doubles of state s.
    double* at(unsigned g, unsigned e, unsigned k, unsigned l, unsigned s) const {
        return pair(g, e, k, l) + s * (size_t)N;
    }
    // wk: the weight of the category pair.
    double& at(unsigned g, unsigned e, unsigned k, unsigned l) const { return *pair(g, e, k, l); }
};

using AlphaArray = PosteriorArray;
using BetaArray = PosteriorArray;
using WkArray = PosteriorArray;

class EM {
public:
    unsigned maxIterations;
    unsigned iterations;
    double likelihoodTolerance;
    double parameterTolerance;
    double internalTolerance;
    double logLikelihood;
    double thetaMax;
    double etaMax;
    double minLLambda;
    double minGLambda;
    bool fixNuAfterInit;
    unsigned short ancestralReconstruction;
    bool thetaPhiInvariant;
    bool etaXiInvariant;
    ParameterStatus status;
    ParameterInit init;
    ParameterConvergence convergence;
    EvolModel model;
    InvGammaDist gainDist;
    GammaDist lossDist;

    EM();
    ~EM();
    EM(const EM&) = delete;
    EM& operator=(const EM&) = delete;

    // Set-up, called by the control-file reader.
    void allocate(unsigned noNodes, unsigned noGenes);
    void SetEtaThetaMax(PhylTree& tree);
    void SetInvariants();

    // The fit.  False after its one error message.
    bool Run(Alignment& alignment, PhylTree& tree, char* project);

    // Expectation step: fills alpha, beta, wk of every entry and sets
    // logLikelihood.  False (after one "Error:Tamsel:EM:eStep: ..." line) when a
    // pattern has probability 0 under every category pair or the log
    // likelihood is not finite.
    bool eStep(AlphaArray& alpha, BetaArray& beta, double** gamma, WkArray& wk,
               const Alignment& alignment, PhylTree& tree);

    // Posterior arrays, sized by every gene's number of entries and the
    // current numbers of categories and nodes.  On failure the returned
    // object's ok() is false (nothing is left allocated).
    AlphaArray allocateAlpha(const Alignment& alignment);
    BetaArray allocateBeta(const Alignment& alignment);
    WkArray allocateWk(const Alignment& alignment);
    double** allocateGamma();  // two rows of noNodes doubles, or null
    void deallocateAlpha(AlphaArray& alpha);
    void deallocateBeta(BetaArray& beta);
    void deallocateWk(WkArray& wk);
    void deallocateGamma(double** gamma);

    // --- maximisation steps ---
    void maxP0(BetaArray& beta, WkArray& wk, const Alignment& alignment);
    void maxNu(WkArray& wk, const Alignment& alignment);
    void maxTheta(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree);
    void maxPhi(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree);
    void maxEta(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree);
    void maxXi(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree);
    void maxLLambda(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree);
    void maxGLambda(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree);
    double Qllambda(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree, double lambda);
    double Qglambda(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree, double lambda);
    void BracketQL(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                   double& a, double& b, double& c);
    void BracketQG(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                   double& a, double& b, double& c);
    double BrentQL(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                   double a, double b, double c, double& xmin);
    double BrentQG(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                   double a, double b, double c, double& xmin);
    // --- end of maximisation steps ---

    // Expected presences, losses, gains and retentions into the alignment's tables.
    void AncestralReconstruction(Alignment& alignment, PhylTree& tree,
                                 AlphaArray& alpha, BetaArray& beta, WkArray& wk);

    // The engine's five report sections.
    void WriteToOutput(FILE* file, PhylTree& tree, const Alignment& alignment);

private:
    // The pattern-independent constants of the recursions (branch
    // probabilities, root and near-leaf logarithms; PhylTree::
    // ComputePairConstants) of one gene for every category pair, reused for
    // all of the gene's entries by the expectation step.
    double* pairConstants;
    size_t pairConstantsCapacity;

    // A posterior array of `stride` doubles per category pair of every
    // gene's entries; ok() false on failure.
    PosteriorArray allocatePosterior(const Alignment& alignment, size_t stride);
    void deallocatePosterior(PosteriorArray& array);
};
