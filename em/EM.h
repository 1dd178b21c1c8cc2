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
// has noGenes + 1 entries).  The objects are plain handles: EM::allocate*
// fills them and EM::deallocate* releases their storage.
//
// alpha[g][p][k][l][a][b][x]: N doubles by node at at(g, e, k, l, a, b).
class AlphaArray {
public:
    double* data;
    size_t* entryBase;
    unsigned nG;
    unsigned nL;
    unsigned N;
    size_t noSlots;

    AlphaArray() : data(nullptr), entryBase(nullptr), nG(0), nL(0), N(0), noSlots(0) {}
    bool ok() const { return data != nullptr || noSlots == 0; }
    double* at(unsigned g, unsigned e, unsigned k, unsigned l, unsigned a, unsigned b) const {
        return data + (((entryBase[g] + e) * nG + k) * nL + l) * (4 * (size_t)N) + (2 * a + b) * (size_t)N;
    }
};

// beta[g][p][k][l][s][x]: N doubles by node at at(g, e, k, l, s).
class BetaArray {
public:
    double* data;
    size_t* entryBase;
    unsigned nG;
    unsigned nL;
    unsigned N;
    size_t noSlots;

    BetaArray() : data(nullptr), entryBase(nullptr), nG(0), nL(0), N(0), noSlots(0) {}
    bool ok() const { return data != nullptr || noSlots == 0; }
    double* at(unsigned g, unsigned e, unsigned k, unsigned l, unsigned s) const {
        return data + (((entryBase[g] + e) * nG + k) * nL + l) * (2 * (size_t)N) + s * (size_t)N;
    }
};

// wk[g][p][k][l]: posterior weight of the category pair.
class WkArray {
public:
    double* data;
    size_t* entryBase;
    unsigned nG;
    unsigned nL;
    size_t noSlots;

    WkArray() : data(nullptr), entryBase(nullptr), nG(0), nL(0), noSlots(0) {}
    bool ok() const { return data != nullptr || noSlots == 0; }
    double& at(unsigned g, unsigned e, unsigned k, unsigned l) const {
        return data[((entryBase[g] + e) * nG + k) * nL + l];
    }
};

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

    // --- maximisation steps (em/EM_steps.cpp) ---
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
    EM(const EM&);
    EM& operator=(const EM&);

    // Branch gain and retention probabilities of one gene for every category
    // pair, reused for all of the gene's entries by the expectation step.
    double* branchProbs;
    size_t branchProbsSize;

    // Builds the slot offsets of every gene's entries; null on failure.
    size_t* buildEntryBase(const Alignment& alignment, size_t& noSlots);
};
