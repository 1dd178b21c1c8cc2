#include "app/stdafx.h"
#include "em/EM.h"

#include <new>
#include <string>

#include "data/Alignment.h"
#include "em/ShapeSearch.h"
#include "tree/PhylTree.h"

namespace {

// Search ranges of the maximisation steps, which the report prints: theta
// from 0.0001, phi up to 0.9999, eta from 2^-23 (below which xi becomes 0),
// and both shapes up to 5000.  The other ends depend on the run.
const double c_MinTheta = 0.0001;
const double c_MaxPhi = 0.9999;
const double c_Small = 1.1920928955078125e-07;
const double c_MaxShape = 5000.0;

}  // namespace

EM::EM()
    : maxIterations(1000),
      iterations(0),
      likelihoodTolerance(0),
      parameterTolerance(0),
      internalTolerance(0),
      logLikelihood(-DBL_MAX),
      thetaMax(0),
      etaMax(0),
      minLLambda(0.05),
      minGLambda(0.06),
      fixNuAfterInit(false),
      ancestralReconstruction(0),
      thetaPhiInvariant(false),
      etaXiInvariant(false),
      status(),
      init(),
      convergence(),
      model(),
      gainDist(),
      lossDist(),
      pairConstants(nullptr),
      pairConstantsCapacity(0) {}

EM::~EM() { delete[] pairConstants; }

void EM::allocate(unsigned noNodes, unsigned noGenes) {
    status.allocate(noNodes, noGenes);
    model.allocate(noNodes, noGenes);
}

void EM::SetEtaThetaMax(PhylTree& tree) {
    // The largest branch below the root; a tree without branches leaves m = 0
    // and so unbounded limits.
    double m = 0;
    if (tree.noNodes > 1) {
        m = tree.branchLength[1];
        for (unsigned x = 2; x < tree.noNodes; x++)
            if (tree.branchLength[x] > m)
                m = tree.branchLength[x];
    }
    thetaMax = 153.5 / m;
    etaMax = thetaMax;
}

void EM::SetInvariants() {
    if (status.theta && status.phi && !status.llambda && model.llambda == 0.0)
        thetaPhiInvariant = true;
    if (status.eta != 0 && status.xi && !status.glambda && model.glambda == 0.0 && model.noGenes == 1)
        etaXiInvariant = true;
}

// ---------------------------------------------------------------------------
// Posterior arrays

PosteriorArray EM::allocatePosterior(const Alignment& alignment, size_t stride) {
    PosteriorArray a;
    a.nG = gainDist.noCategories;
    a.nL = lossDist.noCategories;
    a.N = model.noNodes;
    a.stride = stride;
    a.entryBase = TryNewArray<size_t>((size_t)alignment.noGenes + 1);
    if (a.entryBase != nullptr) {
        size_t s = 0;
        for (unsigned g = 0; g < alignment.noGenes; g++) {
            a.entryBase[g] = s;
            s += alignment.genes[g].noPatterns;
        }
        a.entryBase[alignment.noGenes] = s;
        a.noSlots = s;
    }
    // SIZE_MAX, which no allocation meets, when the count does not fit.
    const size_t count = CountProduct(CountProduct(CountProduct(a.noSlots, a.nG), a.nL), stride);
    if (a.entryBase == nullptr || (count != 0 && (a.data = TryNewArray<double>(count)) == nullptr)) {
        delete[] a.entryBase;
        a.entryBase = nullptr;
        a.data = nullptr;
        a.noSlots = (size_t)-1;  // marks the failure for ok()
    }
    return a;
}

void EM::deallocatePosterior(PosteriorArray& array) {
    delete[] array.data;
    delete[] array.entryBase;
    array = PosteriorArray();
}

AlphaArray EM::allocateAlpha(const Alignment& alignment) {
    return allocatePosterior(alignment, 4 * (size_t)model.noNodes);
}

BetaArray EM::allocateBeta(const Alignment& alignment) {
    return allocatePosterior(alignment, 2 * (size_t)model.noNodes);
}

WkArray EM::allocateWk(const Alignment& alignment) { return allocatePosterior(alignment, 1); }

double** EM::allocateGamma() {
    double** gamma = TryNewArray<double*>(2);
    if (gamma == nullptr)
        return nullptr;
    gamma[0] = TryNewArray<double>(model.noNodes);
    gamma[1] = TryNewArray<double>(model.noNodes);
    if (gamma[0] == nullptr || gamma[1] == nullptr) {
        deallocateGamma(gamma);
        return nullptr;
    }
    return gamma;
}

void EM::deallocateAlpha(AlphaArray& alpha) { deallocatePosterior(alpha); }

void EM::deallocateBeta(BetaArray& beta) { deallocatePosterior(beta); }

void EM::deallocateWk(WkArray& wk) { deallocatePosterior(wk); }

void EM::deallocateGamma(double** gamma) {
    if (gamma == nullptr)
        return;
    delete[] gamma[0];
    delete[] gamma[1];
    delete[] gamma;
}

// ---------------------------------------------------------------------------
// Expectation step

// Asks the cache for the n doubles at p, which the next category pair writes:
// the posterior arrays are far larger than the caches, and waiting for each
// line at its first write dominates otherwise.  Changes no value.
static inline void PrefetchSlot(const double* p, size_t n) {
    const char* c = reinterpret_cast<const char*>(p);
    for (size_t b = 0; b < n * sizeof(double); b += 64)
        __builtin_prefetch(c + b, 1);
}

bool EM::eStep(AlphaArray& alpha, BetaArray& beta, double** gamma, WkArray& wk,
               const Alignment& alignment, PhylTree& tree) {
    const unsigned nG = gainDist.noCategories;
    const unsigned nL = lossDist.noCategories;
    const unsigned N = tree.noNodes;
    const size_t pairStride = tree.PairConstantsSize();  // one block per category pair

    // Scratch for the pattern-independent constants of one gene, all category pairs.
    size_t need = CountProduct(CountProduct(nG, nL), pairStride);
    if (need > pairConstantsCapacity) {
        delete[] pairConstants;
        pairConstantsCapacity = 0;
        pairConstants = TryNewArray<double>(need);
        if (pairConstants == nullptr) {
            fprintf(stderr, "Error:Tamsel:EM:eStep: Not enough memory for the branch probabilities\n");
            return false;
        }
        pairConstantsCapacity = need;
    }

    double LL = 0;
    for (unsigned g = 0; g < alignment.noGenes; g++) {
        const GenePatterns& gene = alignment.genes[g];
        if (gene.noPatterns == 0)
            continue;

        // G(x), R(x) and the logarithms at the root depend on gene, category
        // pair and node only: compute them once per gene, with the same
        // expressions as the recursions.
        for (unsigned k = 0; k < nG; k++)
            for (unsigned l = 0; l < nL; l++) {
                double lossRate = lossDist.rates[l] * model.theta[g];
                double gainRate = gainDist.rates[k] * model.eta[g];
                double* block = pairConstants + ((size_t)k * nL + l) * pairStride;
                tree.ComputePairConstants(model.p0, lossRate, model.phi, gainRate, model.xi, block);
            }

        for (unsigned e = 0; e < gene.noPatterns; e++) {
            unsigned p = gene.patternIndex[e];
            double c = (double)gene.patternCount[e];
            Pattern& pattern = alignment.patterns[p];
            double S = 0;
            for (unsigned k = 0; k < nG; k++)
                for (unsigned l = 0; l < nL; l++) {
                    const double* block = pairConstants + ((size_t)k * nL + l) * pairStride;
                    double* row0[2] = {alpha.at(g, e, k, l, 0, 0), alpha.at(g, e, k, l, 0, 1)};
                    double* row1[2] = {alpha.at(g, e, k, l, 1, 0), alpha.at(g, e, k, l, 1, 1)};
                    double** slotAlpha[2] = {row0, row1};
                    double* slotBeta[2] = {beta.at(g, e, k, l, 0), beta.at(g, e, k, l, 1)};
                    double L;
                    // the slots of consecutive pairs and entries follow each other
                    PrefetchSlot(row0[0] + 4 * (size_t)N, 4 * (size_t)N);
                    PrefetchSlot(slotBeta[0] + 2 * (size_t)N, 2 * (size_t)N);
                    tree.gammaRecCached(gamma, pattern, block);
                    tree.alphaRecCached(slotAlpha, slotBeta, L, gamma, pattern, block);
                    double& w = wk.at(g, e, k, l);
                    w = (gainDist.probs[k] * lossDist.probs[l]) * L;
                    S = S + w;
                }
            // A sum that is not a number (from a prior weight that is not one)
            // is reported by the log likelihood test below.
            if (!(S > 0) && !std::isnan(S)) {
                fprintf(stderr,
                        "Error:Tamsel:EM:eStep: Pattern #%u of gene #%u (%s) has probability 0 under every "
                        "rate category pair\n",
                        p, g, gene.name);
                return false;
            }
            LL = LL + c * log(S);
            if (!std::isfinite(LL)) {
                fprintf(stderr,
                        "Error:Tamsel:EM:eStep: The log likelihood is not finite at pattern #%u of gene #%u (%s)\n",
                        p, g, gene.name);
                return false;
            }
            double inv = 1 / S;
            for (unsigned k = 0; k < nG; k++)
                for (unsigned l = 0; l < nL; l++)
                    wk.at(g, e, k, l) *= inv;
        }
    }
    logLikelihood = LL;
    return true;
}

// ---------------------------------------------------------------------------
// Ancestral reconstruction

void EM::AncestralReconstruction(Alignment& alignment, PhylTree& tree,
                                 AlphaArray& alpha, BetaArray& beta, WkArray& wk) {
    alignment.AllocateAncestReconst();
    const unsigned nG = gainDist.noCategories;
    const unsigned nL = lossDist.noCategories;
    const unsigned N = tree.noNodes;
    for (unsigned g = 0; g < alignment.noGenes; g++) {
        const GenePatterns& gene = alignment.genes[g];
        double* present = alignment.ancestPresent[g];
        double* losses = alignment.ancestLosses[g];
        double* gains = alignment.ancestGains[g];
        double* retentions = alignment.ancestRetentions[g];
        for (unsigned j = 0; j < gene.noPatterns; j++) {
            double c = (double)gene.patternCount[j];
            for (unsigned k = 0; k < nG; k++)
                for (unsigned l = 0; l < nL; l++) {
                    double w = wk.at(g, j, k, l);
                    const double* b1 = beta.at(g, j, k, l, 1);
                    const double* a10 = alpha.at(g, j, k, l, 1, 0);
                    const double* a01 = alpha.at(g, j, k, l, 0, 1);
                    const double* a11 = alpha.at(g, j, k, l, 1, 1);
                    present[0] += (b1[0] * w) * c;
                    for (unsigned x = 1; x < N; x++) {
                        present[x] += (b1[x] * w) * c;
                        losses[x] += (a10[x] * w) * c;
                        gains[x] += (a01[x] * w) * c;
                        retentions[x] += (a11[x] * w) * c;
                    }
                }
        }
    }
}

// ---------------------------------------------------------------------------
// Estimation run

namespace {

enum HistoryFile { H_LIKELIHOOD, H_P0, H_THETA, H_PHI, H_ETA, H_XI, H_NU, H_LLAMBDA, H_GLAMBDA, H_COUNT };

const char* const kHistorySuffix[H_COUNT] = {
    ".history.likelihood.txt", ".history.p0.txt",  ".history.theta.txt",
    ".history.phi.txt",        ".history.eta.txt", ".history.xi.txt",
    ".history.nu.txt",         ".history.llambda.txt", ".history.glambda.txt"};

const char* const kNotConverged[9] = {
    "         It is unclear who failed to converge.",
    "         P0 failed to converge.",
    "         THETA failed to converge.",
    "         PHI failed to converge.",
    "         ETA failed to converge.",
    "         XI failed to converge.",
    "         NU failed to converge.",
    "         L-LAMBDA failed to converge.",
    "         G-LAMBDA failed to converge."};

void writeGeneRow(FILE* f, const double* v, unsigned G) {
    fprintf(f, "%lg", v[0]);
    for (unsigned g = 1; g < G; g++)
        fprintf(f, "\t%lg", v[g]);
    fprintf(f, "\n");
}

void writeNodeRow(FILE* f, const double* v, unsigned N) {
    fprintf(f, "0");
    for (unsigned x = 1; x < N; x++)
        fprintf(f, "\t%lg", v[x]);
    fprintf(f, "\n");
}

void closeAll(FILE** files) {
    for (int i = 0; i < H_COUNT; i++)
        if (files[i] != nullptr) {
            fclose(files[i]);
            files[i] = nullptr;
        }
}

// The first element of a per-gene or per-node value that is estimated and not
// finite, or -1.
long firstNonFinite(const double* v, const bool* estimated, unsigned n) {
    for (unsigned i = 0; i < n; i++)
        if (estimated[i] && !std::isfinite(v[i]))
            return (long)i;
    return -1;
}

// Checks the values that the maximisation step of block b has computed: the
// estimated elements of its parameter and, after a phi (xi) step whose
// THETA-PHI (ETA-XI) shift moved theta (eta), the estimated elements of
// theta (eta).  Fixed values are the user's and run as given, also where a
// shift moved them; where they make the model unusable, the log likelihood
// shows it.  One message and false for a value that is not finite.
bool stepResultIsFinite(const EM& em, int b) {
    static const char* const kStep[8] = {"the P0 step",  "the THETA step", "the PHI step",
                                         "the ETA step", "the XI step",    "the NU step",
                                         "the L-LAMBDA step", "the G-LAMBDA step"};
    const EvolModel& m = em.model;
    const ParameterStatus& st = em.status;
    const char* after = kStep[b];
    long i;
    const char* scalar = nullptr;
    switch (b) {
        case 0: if (!std::isfinite(m.p0)) scalar = "P0"; break;
        case 5: if (!std::isfinite(m.nu)) scalar = "NU"; break;
        case 6: if (!std::isfinite(m.llambda)) scalar = "L-LAMBDA"; break;
        case 7: if (!std::isfinite(m.glambda)) scalar = "G-LAMBDA"; break;
        default: break;
    }
    if (scalar != nullptr) {
        fprintf(stderr, "Error:Tamsel:EM:Run: %s is not finite after %s\n", scalar, after);
        return false;
    }
    const bool theta = b == 1 || (b == 2 && em.thetaPhiInvariant);
    const bool eta = b == 3 || (b == 4 && em.etaXiInvariant);
    if (theta && (i = firstNonFinite(m.theta, st.thetaByGene, m.noGenes)) >= 0) {
        fprintf(stderr, "Error:Tamsel:EM:Run: THETA of gene #%ld is not finite after %s\n", i, after);
        return false;
    }
    if (b == 2 && (i = firstNonFinite(m.phi, st.phiByNode, m.noNodes)) >= 0) {
        fprintf(stderr, "Error:Tamsel:EM:Run: PHI of node #%ld is not finite after %s\n", i, after);
        return false;
    }
    if (eta && (i = firstNonFinite(m.eta, st.etaByGene, m.noGenes)) >= 0) {
        fprintf(stderr, "Error:Tamsel:EM:Run: ETA of gene #%ld is not finite after %s\n", i, after);
        return false;
    }
    if (b == 4 && (i = firstNonFinite(m.xi, st.xiByNode, m.noNodes)) >= 0) {
        fprintf(stderr, "Error:Tamsel:EM:Run: XI of node #%ld is not finite after %s\n", i, after);
        return false;
    }
    return true;
}

}  // namespace

bool EM::Run(Alignment& alignment, PhylTree& tree, char* project) {
    FILE* files[H_COUNT] = {nullptr};
    char fileName[4096];

    printf("running the algorithm\n");

    // 1. The likelihood history file.
    for (int i = 0; i < H_COUNT; i++) {
        if (i == H_P0) {
            // 2. Start values and categories, between the first and second file.
            model.Initialize(tree, alignment, status, init, fixNuAfterInit, minLLambda, minGLambda);
            lossDist.RenderDiscrete(model.llambda);
            gainDist.RenderDiscrete(model.glambda, model.nu);
        }
        int n = snprintf(fileName, sizeof fileName, "%s%s", project, kHistorySuffix[i]);
        if (n < 0 || (size_t)n >= sizeof fileName) {
            fprintf(stderr, "Error:Tamsel:EM:Run: The file name %s%s is too long\n", project, kHistorySuffix[i]);
            closeAll(files);
            return false;
        }
        files[i] = fopen(fileName, "w");
        if (files[i] == nullptr) {
            fprintf(stderr, "Error:Tamsel:EM:Run: The file %s cannot be opened\n", fileName);
            closeAll(files);
            return false;
        }
        switch (i) {
            case H_P0: fprintf(files[i], "%lg\n", model.p0); break;
            case H_THETA: writeGeneRow(files[i], model.theta, model.noGenes); break;
            case H_PHI: writeNodeRow(files[i], model.phi, model.noNodes); break;
            case H_ETA: writeGeneRow(files[i], model.eta, model.noGenes); break;
            case H_XI: writeNodeRow(files[i], model.xi, model.noNodes); break;
            case H_NU: fprintf(files[i], "%lg\n", model.nu); break;
            case H_LLAMBDA: fprintf(files[i], "%lg\n", model.llambda); break;
            case H_GLAMBDA: fprintf(files[i], "%lg\n", model.glambda); break;
            default: break;
        }
    }
    // 3. Posterior arrays.
    AlphaArray alpha = allocateAlpha(alignment);
    BetaArray beta = allocateBeta(alignment);
    WkArray wk = allocateWk(alignment);
    double** gamma = allocateGamma();
    bool ok = true;
    if (!alpha.ok() || !beta.ok() || !wk.ok() || gamma == nullptr) {
        fprintf(stderr, "Error:Tamsel:EM:Run: Not enough memory for the posterior arrays\n");
        ok = false;
    }

    // 4. First expectation step.
    if (ok)
        ok = eStep(alpha, beta, gamma, wk, alignment, tree);
    if (ok)
        fprintf(files[H_LIKELIHOOD], "%lg\n", logLikelihood);

    // 5. Iterations.
    while (ok) {
        if (iterations + 1 > maxIterations) {
            printf("\nWarning: Maximum number of iterations reached\n");
            unsigned short code = convergence.WhoDidNotConverge(parameterTolerance);
            printf("%s", kNotConverged[code <= 8 ? code : 0]);
            break;
        }
        iterations++;
        printf("\r   %d iterations\t(loglikelihood convergence = %lg)          ", (int)iterations,
               convergence.likelihoodChange);
        fflush(stdout);
        double startLogLikelihood = logLikelihood;
        convergence.ResetParameters();

        for (int b = 0; b < 8 && ok; b++) {
            FILE* history = files[H_P0 + b];
            switch (b) {
                case 0:
                    if (!status.p0) continue;
                    maxP0(beta, wk, alignment);
                    break;
                case 1:
                    if (!status.theta) continue;
                    maxTheta(alpha, wk, alignment, tree);
                    break;
                case 2:
                    if (!status.phi) continue;
                    maxPhi(alpha, wk, alignment, tree);
                    break;
                case 3:
                    if (status.eta == 0) continue;
                    maxEta(alpha, wk, alignment, tree);
                    break;
                case 4:
                    if (!status.xi) continue;
                    maxXi(alpha, wk, alignment, tree);
                    break;
                case 5:
                    if (!status.nu) continue;
                    maxNu(wk, alignment);
                    gainDist.RenderDiscrete(model.glambda, model.nu);
                    break;
                case 6:
                    if (!status.llambda) continue;
                    maxLLambda(alpha, wk, alignment, tree);
                    lossDist.RenderDiscrete(model.llambda);
                    break;
                case 7:
                    if (!status.glambda) continue;
                    maxGLambda(alpha, wk, alignment, tree);
                    gainDist.RenderDiscrete(model.glambda, model.nu);
                    break;
            }
            if (!stepResultIsFinite(*this, b)) {
                ok = false;
                break;
            }
            if (!eStep(alpha, beta, gamma, wk, alignment, tree)) {
                ok = false;
                break;
            }
            switch (b) {
                case 0: fprintf(history, "%lg\n", model.p0); break;
                case 1: writeGeneRow(history, model.theta, model.noGenes); break;
                case 2: writeNodeRow(history, model.phi, model.noNodes); break;
                case 3: writeGeneRow(history, model.eta, model.noGenes); break;
                case 4: writeNodeRow(history, model.xi, model.noNodes); break;
                case 5: fprintf(history, "%lg\n", model.nu); break;
                case 6: fprintf(history, "%lg\n", model.llambda); break;
                case 7: fprintf(history, "%lg\n", model.glambda); break;
            }
            fprintf(files[H_LIKELIHOOD], "%lg\n", logLikelihood);
        }
        if (!ok)
            break;

        convergence.UpdateLikelihood(logLikelihood, startLogLikelihood);
        if (convergence.isConverged(likelihoodTolerance, parameterTolerance))
            break;
    }

    if (ok && ancestralReconstruction != 0)
        AncestralReconstruction(alignment, tree, alpha, beta, wk);

    deallocateAlpha(alpha);
    deallocateBeta(beta);
    deallocateWk(wk);
    deallocateGamma(gamma);

    if (ok)
        printf("\n");
    closeAll(files);
    return ok;
}

// ---------------------------------------------------------------------------
// Report sections

void EM::WriteToOutput(FILE* file, PhylTree& tree, const Alignment& alignment) {
    const unsigned G = model.noGenes;
    const unsigned N = model.noNodes;

    // Fixed parameters.
    fprintf(file, "-------------------\n");
    fprintf(file, "%% Fixed parameters:\n");
    fprintf(file, "-------------------\n");
    if (!status.p0)
        fprintf(file, "p0:\n\t%lg\n", model.p0);
    bool anyFixed = false;
    for (unsigned g = 0; g < G; g++)
        if (!status.thetaByGene[g])
            anyFixed = true;
    if (anyFixed) {
        fprintf(file, "theta:\n");
        for (unsigned g = 0; g < G; g++)
            if (!status.thetaByGene[g])
                fprintf(file, "\tgene #%u (%s): %lg\n", g, alignment.genes[g].name, model.theta[g]);
    }
    fprintf(file, "phi:\n");
    for (unsigned x = 0; x < N; x++)
        if (!status.phiByNode[x])
            fprintf(file, "\tnode #%u (%s): %lg\n", x, tree.nodeName[x], model.phi[x]);
    anyFixed = false;
    for (unsigned g = 0; g < G; g++)
        if (!status.etaByGene[g])
            anyFixed = true;
    if (anyFixed) {
        fprintf(file, "eta:\n");
        for (unsigned g = 0; g < G; g++)
            if (!status.etaByGene[g])
                fprintf(file, "\tgene #%u (%s): %lg\n", g, alignment.genes[g].name, model.eta[g]);
    }
    fprintf(file, "xi:\n");
    for (unsigned x = 0; x < N; x++)
        if (!status.xiByNode[x])
            fprintf(file, "\tnode #%u (%s): %lg\n", x, tree.nodeName[x], model.xi[x]);
    if (!status.nu)
        fprintf(file, "nu:\n\t%lg\n", model.nu);
    if (!status.llambda) {
        if (model.llambda == 0.0)
            fprintf(file, "l-lambda:\n\tinf\n");
        else
            fprintf(file, "l-lambda:\n\t%lg\n", model.llambda);
    }
    if (!status.glambda) {
        if (model.glambda == 0.0)
            fprintf(file, "g-lambda:\n\tinf\n");
        else
            fprintf(file, "g-lambda:\n\t%lg\n", model.glambda);
    }

    // Estimated parameters with the ranges the steps keep them in.
    fprintf(file, "\n-----------------------\n");
    fprintf(file, "%% Estimated parameters:\n");
    fprintf(file, "-----------------------\n");
    if (status.p0)
        fprintf(file, "p0 [0 1]:\n\t%lg\n", model.p0);
    if (status.theta) {
        fprintf(file, "theta [%lg %lg]:\n", c_MinTheta, thetaMax / lossDist.rates[lossDist.noCategories - 1]);
        for (unsigned g = 0; g < G; g++)
            if (status.thetaByGene[g])
                fprintf(file, "\tgene #%u (%s): %lg\n", g, alignment.genes[g].name, model.theta[g]);
    }
    if (status.phi) {
        fprintf(file, "phi [0 %lg]:\n", c_MaxPhi);
        for (unsigned x = 0; x < N; x++)
            if (status.phiByNode[x])
                fprintf(file, "\tnode #%u (%s): %lg\n", x, tree.nodeName[x], model.phi[x]);
    }
    if (status.eta != 0) {
        fprintf(file, "eta [%lg %lg]:\n", c_Small,
                etaMax / gainDist.rates[gainDist.noCategories - 1]);
        for (unsigned g = 0; g < G; g++)
            if (status.etaByGene[g])
                fprintf(file, "\tgene #%u (%s): %lg\n", g, alignment.genes[g].name, model.eta[g]);
    }
    if (status.xi) {
        fprintf(file, "xi [0 1]:\n");
        for (unsigned x = 0; x < N; x++)
            if (status.xiByNode[x])
                fprintf(file, "\tnode #%u (%s): %lg\n", x, tree.nodeName[x], model.xi[x]);
    }
    if (status.nu)
        fprintf(file, "nu [0 1]:\n\t%lg\n", model.nu);
    if (status.llambda)
        fprintf(file, "l-lambda [%lg %u]:\n\t%lg\n", minLLambda, (unsigned)c_MaxShape, model.llambda);
    if (status.glambda)
        fprintf(file, "g-lambda [%lg %u]:\n\t%lg\n", minGLambda, (unsigned)c_MaxShape, model.glambda);
    fprintf(file, "log likelihood:\n\t%.4f\n", logLikelihood);

    // Rate categories.
    fprintf(file, "\n--------------------------\n");
    fprintf(file, "%% Loss Rate distribution:\n");
    fprintf(file, "--------------------------\n");
    for (int i = 0; i < (int)lossDist.noCategories; i++)
        fprintf(file, "category #%d: the loss rate is %lg\n", i, lossDist.rates[i]);
    fprintf(file, "\n--------------------------\n");
    fprintf(file, "%% Gain Rate distribution:\n");
    fprintf(file, "--------------------------\n");
    for (int k = 0; k < (int)gainDist.noCategories; k++)
        fprintf(file, "category #%d: the gain rate is %lg\n", k, gainDist.rates[k]);

    // Control parameters.
    fprintf(file, "\n----------------------\n");
    fprintf(file, "%% Control parameters:\n");
    fprintf(file, "----------------------\n");
    fprintf(file, "number of categories (loss distribution): %u\n", (unsigned)lossDist.noCategories);
    fprintf(file, "number of categories (gain distribution): %u\n", (unsigned)gainDist.noCategories);
    fprintf(file, "minimal l-lambda value: %e\n", minLLambda);
    fprintf(file, "minimal g-lambda value: %e\n", minGLambda);
    fprintf(file, "likelihood tolerance: %e\n", likelihoodTolerance);
    fprintf(file, "parameter tolerance: %e\n", parameterTolerance);
    fprintf(file, "internal tolerance: %e\n", internalTolerance);
    fprintf(file, "maximum number of iterations: %u\n", maxIterations);
    fprintf(file, thetaPhiInvariant ? "THETA-PHI invariant ACTIVE\n" : "THETA-PHI invariant NON-ACTIVE\n");
    fprintf(file, etaXiInvariant ? "ETA-XI invariant ACTIVE\n" : "ETA-XI invariant NON-ACTIVE\n");
}

// ---------------------------------------------------------------------------
// Maximisation steps of the EM engine: closed forms for p0 and nu, Newton
// iterations for theta, phi, eta and xi, and bracketing plus Brent's method
// for the two gamma shapes.  Every step reads the posteriors left by the last
// expectation step and reports its parameter changes to `convergence`.
//
// Sums keep the order of the loops they come from (gene, entry, gain
// category, loss category, node as each formula nests them), so that results
// do not depend on how the loops are arranged for speed.  In the theta, eta
// and xi steps and the shape objectives a term whose expected count (or
// posterior weight) is exactly 0 is left out of a sum: with finite factors it
// would add an exact zero, and where a factor is infinite or not a number
// (0 * inf, 0 / 0) it would turn the whole sum into NaN.  The phi step takes
// every term: there a sum that is not a number holds phi at 0.


namespace {

// 2^-52 and the constants 1 - 2^-52 and 1 + 2^-52 that keep denominators
// away from zero.
const double c_Eps = 2.220446049250313e-16;
const double c_OneMinusEps = 0.9999999999999998;
const double c_OnePlusEps = 1.0000000000000002;

// Bound on the passes of the theta, eta and xi Newton iterations.  Their
// tolerance test alone need not end them (an internal tolerance of 0, or a
// negative one); a converging iteration needs far fewer passes (halving xi
// from 1 down to the 2^-23 cut takes 24), so 1000 only stops runaway ones,
// which then keep their last iterate.
const unsigned c_MaxNewtonPasses = 1000;

// The phi iteration stops after this many Newton steps with a warning.
const unsigned c_MaxPhiSteps = 51;

}  // namespace

// ---------------------------------------------------------------------------
// p0 and nu: count-weighted means of posteriors.

void EM::maxP0(BetaArray& beta, WkArray& wk, const Alignment& alignment) {
    const unsigned nG = gainDist.noCategories;
    const unsigned nL = lossDist.noCategories;
    double S = 0.0;
    double T = 0.0;
    for (unsigned g = 0; g < model.noGenes; ++g) {
        const GenePatterns& gene = alignment.genes[g];
        for (unsigned j = 0; j < gene.noPatterns; ++j) {
            double c = (double)gene.patternCount[j];
            for (unsigned k = 0; k < nG; ++k) {
                for (unsigned l = 0; l < nL; ++l) {
                    double w = wk.at(g, j, k, l);
                    S += w * c;
                    T += w * c * beta.at(g, j, k, l, 0)[0];
                }
            }
        }
    }
    // Without any site there is nothing to estimate from: p0 keeps its value.
    if (S == 0.0) return;
    double p0 = T / S;
    convergence.UpdateP0(p0, model.p0);
    model.p0 = p0;
}

void EM::maxNu(WkArray& wk, const Alignment& alignment) {
    const unsigned nL = lossDist.noCategories;
    double A = 0.0;
    for (unsigned g = 0; g < model.noGenes; ++g) {
        const GenePatterns& gene = alignment.genes[g];
        for (unsigned j = 0; j < gene.noPatterns; ++j) {
            double mass = 0.0;
            for (unsigned l = 0; l < nL; ++l) mass += wk.at(g, j, 0, l);
            A += (double)gene.patternCount[j] * mass;
        }
    }
    // Without any filtered site nu keeps its value.
    if (alignment.noFilteredSites == 0) return;
    double nu = A / (double)alignment.noFilteredSites;
    convergence.UpdateNu(nu, model.nu);
    model.nu = nu;
}

// ---------------------------------------------------------------------------
// theta: per gene, Newton on the expected losses and retentions of every
// branch and loss category.

void EM::maxTheta(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree) {
    const unsigned nG = gainDist.noCategories;
    const unsigned nL = lossDist.noCategories;
    const unsigned N = model.noNodes;
    const double* r = lossDist.rates;
    const double* t = tree.branchLength;
    const double* phi = model.phi;
    const double U = thetaMax / r[nL - 1];

    double* Lo = NewArray<double>(CountProduct(N, nL));  // Lo[x * nL + l]; row 0 unused
    double* Re = NewArray<double>(CountProduct(N, nL));
    double* s10 = NewArray<double>(N);              // inner sums over the gain categories
    double* s11 = NewArray<double>(N);

    for (unsigned g = 0; g < alignment.noGenes; ++g) {
        if (!status.thetaByGene[g]) continue;
        const GenePatterns& gene = alignment.genes[g];
        // A gene without entries has no expected counts: it keeps its theta.
        if (gene.noPatterns == 0) continue;

        for (size_t i = 0; i < (size_t)N * nL; ++i) Lo[i] = Re[i] = 0.0;
        for (unsigned j = 0; j < gene.noPatterns; ++j) {
            double c = (double)gene.patternCount[j];
            for (unsigned l = 0; l < nL; ++l) {
                for (unsigned x = 1; x < N; ++x) s10[x] = s11[x] = 0.0;
                for (unsigned k = 0; k < nG; ++k) {
                    double w = wk.at(g, j, k, l);
                    const double* a10 = alpha.at(g, j, k, l, 1, 0);
                    const double* a11 = alpha.at(g, j, k, l, 1, 1);
                    for (unsigned x = 1; x < N; ++x) {
                        s10[x] += w * a10[x];
                        s11[x] += w * a11[x];
                    }
                }
                for (unsigned x = 1; x < N; ++x) {
                    Lo[x * nL + l] += c * s10[x];
                    Re[x * nL + l] += c * s11[x];
                }
            }
        }
        // No expected loss or retention anywhere (say, a gene never present):
        // the objective does not depend on theta, which keeps its value.
        bool any = false;
        for (unsigned x = 1; x < N && !any; ++x)
            for (unsigned l = 0; l < nL; ++l)
                if (Lo[x * nL + l] != 0.0 || Re[x * nL + l] != 0.0) { any = true; break; }
        if (!any) continue;

        const double old = model.theta[g];
        double v = old;
        double next = v;
        for (unsigned pass = 0; pass < c_MaxNewtonPasses; ++pass) {
            double Q1 = 0.0, Q2 = 0.0;
            for (unsigned x = 1; x < N; ++x) {
                const double* lo = Lo + (size_t)x * nL;
                const double* re = Re + (size_t)x * nL;
                double SR = 0.0;
                for (unsigned l = 0; l < nL; ++l)
                    if (re[l] != 0.0) SR += r[l] * re[l];
                double S1 = 0.0, S2 = 0.0;
                for (unsigned l = 0; l < nL; ++l) {
                    if (lo[l] == 0.0) continue;
                    double E = exp((0 - r[l]) * v * t[x]);
                    double D = 1 - (c_OneMinusEps - phi[x]) * E;
                    S1 += r[l] * E * (1 / D) * lo[l];
                    S2 += r[l] * r[l] * E * (1 / D) * (1 / D) * lo[l];
                }
                Q1 += t[x] * (S1 * (1 - phi[x]) - SR);
                Q2 -= t[x] * t[x] * (1 - phi[x]) * S2;
            }
            if (Q2 == 0.0) {
                // No expected loss anywhere (Q'' = 0): the objective is
                // linear in theta, so its maximum is at the bound that Q'
                // points to (a literal Newton step divides by a zero whose
                // sign sends theta the wrong way, or takes 0/0).
                if (Q1 == 0.0) {
                    next = v;
                    break;
                }
                next = Q1 < 0 ? c_MinTheta : U;
            } else {
                next = v - Q1 / Q2;
            }
            if (next < 0) next = 0.5 * v;
            if (next < c_MinTheta)
                next = c_MinTheta;
            else if (U < next)
                next = U;
            if (!(fabs(next - v) / v > internalTolerance)) break;
            v = next;
        }
        convergence.UpdateTheta(next, old);
        model.theta[g] = next;
    }

    delete[] s11;
    delete[] s10;
    delete[] Re;
    delete[] Lo;
}

// ---------------------------------------------------------------------------
// phi: per node, Newton on the expected losses per gene and loss category and
// the expected retentions of the branch; at most 51 steps.

void EM::maxPhi(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree) {
    const unsigned nG = gainDist.noCategories;
    const unsigned nL = lossDist.noCategories;
    const unsigned N = model.noNodes;
    const unsigned G = model.noGenes;
    const double* r = lossDist.rates;
    const double* t = tree.branchLength;

    double* phiOld = NewArray<double>(N);
    for (unsigned x = 0; x < N; ++x) phiOld[x] = model.phi[x];
    double* Lo = NewArray<double>(CountProduct(G, nL));  // Lo[g * nL + l]
    double* E = NewArray<double>(CountProduct(G, nL));

    for (unsigned x = 1; x < N; ++x) {
        if (!status.phiByNode[x]) continue;
        double Rt = 0.0;
        for (unsigned g = 0; g < G; ++g) {
            for (unsigned l = 0; l < nL; ++l) {
                E[g * nL + l] = exp((0 - r[l]) * model.theta[g] * t[x]);
                Lo[g * nL + l] = 0.0;
            }
            const GenePatterns& gene = alignment.genes[g];
            for (unsigned j = 0; j < gene.noPatterns; ++j) {
                double c = (double)gene.patternCount[j];
                for (unsigned l = 0; l < nL; ++l) {
                    double s10 = 0.0, s11 = 0.0;
                    for (unsigned k = 0; k < nG; ++k) {
                        double w = wk.at(g, j, k, l);
                        s10 += w * alpha.at(g, j, k, l, 1, 0)[x];
                        s11 += w * alpha.at(g, j, k, l, 1, 1)[x];
                    }
                    Lo[g * nL + l] += c * s10;
                    Rt += c * s11;
                }
            }
        }

        double prev = model.phi[x];  // v_(i-1)
        double cur = prev;           // v_i
        bool done = false;
        for (unsigned i = 1; i <= c_MaxPhiSteps; ++i) {
            // Every term enters, also one without expected losses: at phi 0
            // with a loss factor so small that E is 1, its 0 / 0 makes the
            // sums not numbers, and the step then keeps phi at 0.
            double A = 0.0, B = 0.0;
            for (size_t gl = 0; gl < (size_t)G * nL; ++gl) {
                double D = 1 - (1 - prev) * E[gl];
                double q = E[gl] / D;
                A += Lo[gl] * E[gl] / D;
                B += Lo[gl] * (q * q);
            }
            double w = c_OnePlusEps - prev;
            double Q1 = A - Rt / w;
            double Q2 = -B - Rt / (w * w);
            cur = prev - Q1 / Q2;
            if (!(cur > 0)) cur = 0;
            if (!(cur < c_MaxPhi)) cur = c_MaxPhi;
            if (!(fabs(cur - prev) / (c_Eps + prev) > internalTolerance)) {
                model.phi[x] = cur;
                done = true;
                break;
            }
            if (i < c_MaxPhiSteps) prev = cur;
        }
        if (!done) {
            // cur is v_51, prev is v_50.
            fprintf(stderr, "\nMaxPhi: Warning: Recovering from inifinite loop in PHI(%d). ", (int)x);
            fprintf(stderr, "Taking average between %lg and %lg\n", cur, prev);
            model.phi[x] = (cur + prev) * 0.5;
        }
    }

    if (thetaPhiInvariant) model.ShiftThetaPhi(tree);
    for (unsigned x = 1; x < N; ++x) convergence.UpdatePhi(model.phi[x], phiOld[x]);

    delete[] E;
    delete[] Lo;
    delete[] phiOld;
}

// ---------------------------------------------------------------------------
// eta: per gene, Newton on the expected stays-absent and gains of every
// branch and gain category with a non-zero rate.

void EM::maxEta(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree) {
    const unsigned nG = gainDist.noCategories;
    const unsigned nL = lossDist.noCategories;
    const unsigned N = model.noNodes;
    const unsigned nK = nG - 1;  // categories 1 .. nG - 1, column k - 1
    const double* q = gainDist.rates;
    const double* t = tree.branchLength;
    const double* xi = model.xi;
    const double U = etaMax / q[nG - 1];

    double* Ab = NewArray<double>(CountProduct(N, nK));  // Ab[x * nK + k - 1]; row 0 unused
    double* Ga = NewArray<double>(CountProduct(N, nK));
    double* s00 = NewArray<double>(N);
    double* s01 = NewArray<double>(N);

    for (unsigned g = 0; g < alignment.noGenes; ++g) {
        if (!status.etaByGene[g]) continue;
        const GenePatterns& gene = alignment.genes[g];
        // A gene without entries has no expected counts: it keeps its eta.
        if (gene.noPatterns == 0) continue;

        for (size_t i = 0; i < (size_t)N * nK; ++i) Ab[i] = Ga[i] = 0.0;
        for (unsigned j = 0; j < gene.noPatterns; ++j) {
            double c = (double)gene.patternCount[j];
            for (unsigned k = 1; k < nG; ++k) {
                for (unsigned x = 1; x < N; ++x) s00[x] = s01[x] = 0.0;
                for (unsigned l = 0; l < nL; ++l) {
                    double w = wk.at(g, j, k, l);
                    const double* a00 = alpha.at(g, j, k, l, 0, 0);
                    const double* a01 = alpha.at(g, j, k, l, 0, 1);
                    for (unsigned x = 1; x < N; ++x) {
                        s00[x] += w * a00[x];
                        s01[x] += w * a01[x];
                    }
                }
                for (unsigned x = 1; x < N; ++x) {
                    Ab[x * nK + k - 1] += c * s00[x];
                    Ga[x * nK + k - 1] += c * s01[x];
                }
            }
        }
        // No expected gain or stay-absent anywhere: eta keeps its value.
        bool any = false;
        for (size_t i = nK; i < (size_t)N * nK; ++i)
            if (Ab[i] != 0.0 || Ga[i] != 0.0) { any = true; break; }
        if (!any) continue;

        const double old = model.eta[g];
        double v = old;
        double next = v;
        for (unsigned pass = 0; pass < c_MaxNewtonPasses; ++pass) {
            double Q1 = 0.0, Q2 = 0.0;
            for (unsigned x = 1; x < N; ++x) {
                const double* ab = Ab + (size_t)x * nK;
                const double* ga = Ga + (size_t)x * nK;
                double S2 = 0.0, S3 = 0.0, S4 = 0.0, H = 0.0;
                for (unsigned k = 1; k < nG; ++k) {
                    double gak = ga[k - 1], abk = ab[k - 1];
                    if (gak == 0.0 && abk == 0.0) continue;
                    double E = exp((0 - q[k]) * v * t[x]);
                    if (gak != 0.0) {
                        double oneMinusE = 1 - E;
                        S2 += q[k] * E / oneMinusE * gak;
                        S3 += q[k] * q[k] * E / (oneMinusE * oneMinusE) * gak;
                    }
                    if (abk != 0.0) {
                        double den = 1 - xi[x] * (1 - E);
                        H += q[k] * E / den * abk;
                        S4 += q[k] * q[k] * E / (den * den) * abk;
                    }
                }
                Q1 += t[x] * (S2 - H * xi[x]);
                Q2 += t[x] * t[x] * (xi[x] * (1 - xi[x]) * S4 - S3);
            }
            if (Q2 > 0) {
                next = 0.5 * v;
            } else {
                // A flat objective (every branch with expected counts has
                // xi = 0) gives Q' = Q'' = 0: eta keeps its value instead of
                // taking 0/0.
                if (Q1 == 0.0 && Q2 == 0.0) {
                    next = v;
                    break;
                }
                next = v - Q1 / Q2;
                // When 1 - E rounds to 0 for a gene with expected gains (eta
                // near its lower bound and a small gain rate), Q' is +inf and
                // Q'' -inf, and the step is inf/inf.  Move in the direction of
                // Q' instead: double eta while the objective rises, halve it
                // while it falls; the clamps below still apply.
                if (std::isnan(next)) {
                    if (Q1 > 0) {
                        next = 2 * v;
                    } else if (Q1 < 0) {
                        next = 0.5 * v;
                    } else {
                        next = v;
                        break;
                    }
                }
                if (next < 0) next = 0.5 * v;
                if (next < c_Small)
                    next = c_Small;
                else if (U < next)
                    next = U;
            }
            if (!(fabs(next - v) / (v + c_Eps) > internalTolerance)) break;
            v = next;
        }
        convergence.UpdateEta(next, old);
        model.eta[g] = next;
    }

    delete[] s01;
    delete[] s00;
    delete[] Ga;
    delete[] Ab;
}

// ---------------------------------------------------------------------------
// xi: per node, Newton on the expected stays-absent per gene and gain
// category and the expected gains of the branch.

void EM::maxXi(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree) {
    const unsigned nG = gainDist.noCategories;
    const unsigned nL = lossDist.noCategories;
    const unsigned N = model.noNodes;
    const unsigned G = model.noGenes;
    const double* q = gainDist.rates;
    const double* t = tree.branchLength;

    double* xiOld = NewArray<double>(N);
    for (unsigned x = 0; x < N; ++x) xiOld[x] = model.xi[x];
    double* Ab = NewArray<double>(CountProduct(G, nG));  // Ab[g * nG + k]
    double* E = NewArray<double>(CountProduct(G, nG));

    for (unsigned x = 1; x < N; ++x) {
        if (!status.xiByNode[x]) continue;
        double Bt = 0.0;
        for (unsigned g = 0; g < G; ++g) {
            for (unsigned k = 0; k < nG; ++k) {
                E[g * nG + k] = exp((0 - q[k]) * model.eta[g] * t[x]);
                Ab[g * nG + k] = 0.0;
            }
            const GenePatterns& gene = alignment.genes[g];
            for (unsigned j = 0; j < gene.noPatterns; ++j) {
                double c = (double)gene.patternCount[j];
                for (unsigned k = 0; k < nG; ++k) {
                    double s00 = 0.0, s01 = 0.0;
                    for (unsigned l = 0; l < nL; ++l) {
                        double w = wk.at(g, j, k, l);
                        s00 += w * alpha.at(g, j, k, l, 0, 0)[x];
                        s01 += w * alpha.at(g, j, k, l, 0, 1)[x];
                    }
                    Ab[g * nG + k] += c * s00;
                    Bt += c * s01;
                }
            }
        }

        double v = model.xi[x];
        double next = v;
        for (unsigned pass = 0; pass < c_MaxNewtonPasses; ++pass) {
            double P = 0.0, M = 0.0;
            for (size_t gk = 0; gk < (size_t)G * nG; ++gk) {
                if (Ab[gk] == 0.0) continue;
                double oneMinusE = 1 - E[gk];
                double d = oneMinusE / (1 - v * oneMinusE);
                P += Ab[gk] * d;
                M += Ab[gk] * (d * d);
            }
            P = -P;
            M = -M;
            double w = c_Eps + v;
            double Q1 = Bt / w + P;
            double Q2 = M - Bt / (w * w);
            next = v - Q1 / Q2;
            if (!(next > 0)) next = 0.5 * v;
            if (next > 1) next = 1;
            if (next < c_Small) next = 0;
            if (!(fabs(next - v) / v > internalTolerance)) break;
            v = next;
        }
        model.xi[x] = next;
    }

    if (etaXiInvariant) model.ShiftEtaXi(tree);
    for (unsigned x = 1; x < N; ++x) convergence.UpdateXi(model.xi[x], xiOld[x]);

    delete[] E;
    delete[] Ab;
    delete[] xiOld;
}

// ---------------------------------------------------------------------------
// Shape objectives.  The exponential and logarithm of a term depend on the
// gene, the node and the category of the rate being varied only; they are
// computed once per gene with the same expressions and reused for every entry
// and every category of the other kind.

double EM::Qllambda(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                    double lambda) {
    const unsigned nG = gainDist.noCategories;
    const unsigned nL = lossDist.noCategories;
    const unsigned N = tree.noNodes;
    const double* t = tree.branchLength;
    const double* phi = model.phi;

    GammaDist dist(lossDist.noCategories);
    dist.RenderDiscrete(lambda);
    const double* r = dist.rates;

    double* logTerm = NewArray<double>(CountProduct(N, nL));  // ln(1 - (1 - phi_x) E), [x * nL + l]
    const size_t nKL = (size_t)nG * nL;
    const double** a10 = NewArray<const double*>(nKL);
    const double** a11 = NewArray<const double*>(nKL);
    double* w = NewArray<double>(nKL);
    double* terms = NewArray<double>(CountProduct(N, nKL));  // [x * nKL + kl]

    double Q = 0.0;
    for (unsigned g = 0; g < alignment.noGenes; ++g) {
        const GenePatterns& gene = alignment.genes[g];
        if (gene.noPatterns == 0) continue;
        const double theta = model.theta[g];
        for (unsigned x = 1; x < N; ++x)
            for (unsigned l = 0; l < nL; ++l) {
                double E = exp((0 - theta) * r[l] * t[x]);
                logTerm[x * nL + l] = log(1 - (1 - phi[x]) * E);
            }
        for (unsigned j = 0; j < gene.noPatterns; ++j) {
            double c = (double)gene.patternCount[j];
            for (unsigned k = 0; k < nG; ++k)
                for (unsigned l = 0; l < nL; ++l) {
                    a10[k * nL + l] = alpha.at(g, j, k, l, 1, 0);
                    a11[k * nL + l] = alpha.at(g, j, k, l, 1, 1);
                    w[k * nL + l] = wk.at(g, j, k, l);
                }
            // Terms of the entry, computed slot by slot (reading each slot's
            // posteriors in order), then added in the order node, gain
            // category, loss category.  A term of weight 0, or whose loss and
            // retention posteriors are both 0, is left out (stored as +0).
            // Where its factors are finite it is a zero and adding it changes
            // at most the sign of a zero Q, which no later nonzero term and
            // not the final 0 - Q can show.  Where theta is infinite its
            // literal value 0 * inf is not a number; the term stands for an
            // event of posterior probability 0 and takes its limit 0, so that
            // the objective stays a number.
            for (size_t kl = 0; kl < nKL; ++kl) {
                const unsigned l = (unsigned)(kl % nL);
                const double wc = w[kl] * c;
                for (unsigned x = 1; x < N; ++x) {
                    double Lo = a10[kl][x];
                    double Re = a11[kl][x];
                    if (w[kl] == 0.0 || (Lo == 0.0 && Re == 0.0)) {
                        terms[x * nKL + kl] = 0.0;
                        continue;
                    }
                    double T = Lo > 0 ? Lo * logTerm[x * nL + l] : Lo;
                    terms[x * nKL + kl] = wc * (T - Re * theta * r[l] * t[x]);
                }
            }
            for (size_t i = nKL; i < (size_t)N * nKL; ++i)
                Q += terms[i];
        }
    }

    delete[] terms;
    delete[] w;
    delete[] a11;
    delete[] a10;
    delete[] logTerm;
    return 0 - Q;
}

double EM::Qglambda(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                    double lambda) {
    const unsigned nG = gainDist.noCategories;
    const unsigned nL = lossDist.noCategories;
    const unsigned N = tree.noNodes;
    const double* t = tree.branchLength;
    const double* xi = model.xi;

    InvGammaDist dist(model.nu, gainDist.noCategories);
    dist.RenderDiscrete(lambda, model.nu);
    const double* q = dist.rates;

    // Per node and gain category: ln(1 - xi_x (1 - E)), ln(1 - E), and whether E != 1.
    double* logAbsent = NewArray<double>(CountProduct(N, nG));
    double* logGain = NewArray<double>(CountProduct(N, nG));
    bool* hasGain = NewArray<bool>(CountProduct(N, nG));
    const size_t nKL = (size_t)nG * nL;
    const double** a00 = NewArray<const double*>(nKL);
    const double** a01 = NewArray<const double*>(nKL);
    double* w = NewArray<double>(nKL);
    double* terms = NewArray<double>(CountProduct(N, nKL));  // [x * nKL + kl]

    double Q = 0.0;
    for (unsigned g = 0; g < alignment.noGenes; ++g) {
        const GenePatterns& gene = alignment.genes[g];
        if (gene.noPatterns == 0) continue;
        const double eta = model.eta[g];
        for (unsigned x = 1; x < N; ++x)
            for (unsigned k = 1; k < nG; ++k) {
                double E = exp((0 - eta) * q[k] * t[x]);
                logAbsent[x * nG + k] = log(1 - xi[x] * (1 - E));
                hasGain[x * nG + k] = (E != 1);
                logGain[x * nG + k] = hasGain[x * nG + k] ? log(1 - E) : 0.0;
            }
        for (unsigned j = 0; j < gene.noPatterns; ++j) {
            double c = (double)gene.patternCount[j];
            for (unsigned k = 0; k < nG; ++k)
                for (unsigned l = 0; l < nL; ++l) {
                    a00[k * nL + l] = alpha.at(g, j, k, l, 0, 0);
                    a01[k * nL + l] = alpha.at(g, j, k, l, 0, 1);
                    w[k * nL + l] = wk.at(g, j, k, l);
                }
            // Terms of the entry slot by slot, then added in the order node,
            // gain category, loss category (category 0 takes no part).  A
            // part whose weight or posterior is 0 is left out: a zero where
            // its logarithm is finite, and its limit 0 in place of 0 * -inf
            // where xi is 1 and E rounds to 0 (or 0 * NaN), so that the
            // objective stays a number.
            for (size_t kl = nL; kl < nKL; ++kl) {
                const unsigned k = (unsigned)(kl / nL);
                const double wc = w[kl] * c;
                for (unsigned x = 1; x < N; ++x) {
                    const size_t xk = (size_t)x * nG + k;
                    double Ab = a00[kl][x];
                    double Ga = a01[kl][x];
                    double T = 0.0;
                    bool any = false;
                    if (w[kl] != 0.0) {
                        if (Ab != 0.0) { T = Ab * logAbsent[xk]; any = true; }
                        if (Ga != 0.0 && hasGain[xk]) { T = T + Ga * logGain[xk]; any = true; }
                    }
                    terms[x * nKL + kl] = any ? wc * T : 0.0;
                }
            }
            for (unsigned x = 1; x < N; ++x)
                for (size_t kl = nL; kl < nKL; ++kl)
                    Q += terms[x * nKL + kl];
        }
    }

    delete[] terms;
    delete[] w;
    delete[] a01;
    delete[] a00;
    delete[] hasGain;
    delete[] logGain;
    delete[] logAbsent;
    return 0 - Q;
}

// ---------------------------------------------------------------------------
// Shape steps and their search routines (the search itself: em/ShapeSearch.h).

namespace {

// Shape step: bracket, refine, clamp to [minimal shape, 5000].  bracket and
// brent are the step's two search entries.
template <typename BracketEntry, typename BrentEntry>
double ShapeStep(double old, double minShape, BracketEntry bracket, BrentEntry brent) {
    double xmin = old;
    double ax = 0.0, bx = old, cx = 0.0;
    bracket(ax, bx, cx);
    if (ax < c_MaxShape) brent(ax, bx, cx, xmin);
    double result = xmin;
    if (result > c_MaxShape) result = c_MaxShape;
    if (result < minShape) result = minShape;
    return result;
}

}  // namespace

void EM::maxLLambda(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree) {
    double old = model.llambda;
    double result = ShapeStep(
        old, minLLambda, [&](double& a, double& b, double& c) { BracketQL(alpha, wk, alignment, tree, a, b, c); },
        [&](double a, double b, double c, double& xmin) { BrentQL(alpha, wk, alignment, tree, a, b, c, xmin); });
    convergence.UpdateLLambda(result, old);
    model.llambda = result;
}

void EM::maxGLambda(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree) {
    double old = model.glambda;
    double result = ShapeStep(
        old, minGLambda, [&](double& a, double& b, double& c) { BracketQG(alpha, wk, alignment, tree, a, b, c); },
        [&](double a, double b, double c, double& xmin) { BrentQG(alpha, wk, alignment, tree, a, b, c, xmin); });
    convergence.UpdateGLambda(result, old);
    model.glambda = result;
}

void EM::BracketQL(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                   double& a, double& b, double& c) {
    auto f = [&](double lambda) { return Qllambda(alpha, wk, alignment, tree, lambda); };
    shape_search::Bracket(f, minLLambda, a, b, c);
}

void EM::BracketQG(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                   double& a, double& b, double& c) {
    auto f = [&](double lambda) { return Qglambda(alpha, wk, alignment, tree, lambda); };
    shape_search::Bracket(f, minGLambda, a, b, c);
}

double EM::BrentQL(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                   double a, double b, double c, double& xmin) {
    auto f = [&](double lambda) { return Qllambda(alpha, wk, alignment, tree, lambda); };
    return shape_search::Brent(f, a, b, c, xmin);
}

double EM::BrentQG(AlphaArray& alpha, WkArray& wk, const Alignment& alignment, PhylTree& tree,
                   double a, double b, double c, double& xmin) {
    auto f = [&](double lambda) { return Qglambda(alpha, wk, alignment, tree, lambda); };
    return shape_search::Brent(f, a, b, c, xmin);
}
