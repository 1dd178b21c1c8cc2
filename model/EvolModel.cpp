#include "app/stdafx.h"

#include "model/EvolModel.h"

#include <string>

#include "data/Alignment.h"
#include "data/Pattern.h"
#include "stats/DRV_gammadist.h"
#include "tree/PhylTree.h"

namespace {

// Uniform variate in [0, 1] from the C library's generator.  The delivered
// object divides; the programs multiply by the double nearest 1 / (2^31 - 1).
inline double UniformDraw() {
#ifdef TAMSEL_UNIT_OBJECT
  return rand() / 2147483647.0;
#else
  return rand() * 4.656612875245797e-10;
#endif
}

// Autocorrelated per-node values going down the tree (phi or xi): the root's
// children take a fresh innovation, every other node mixes its parent's value
// with one.  An innovation is the fractional part of an exponential variate.
void DrawPerNode(EvolModel& model, double* values, double c, PhylTree& tree, double mean) {
  unsigned n = model.noNodes;
  values[0] = 0;
  unsigned first = tree.firstChild[0];
  unsigned second = tree.secondChild[0];
  if (first < n) {
    double e = model.erand(mean);
    values[first] = e - floor(e);
  }
  if (second < n) {
    double e = model.erand(mean);
    values[second] = e - floor(e);
  }
  for (unsigned i = 0; i < tree.noDownNodes; i++) {
    unsigned x = tree.downOrder[i];
    double e = model.erand(mean);
    double w = e - floor(e);
    values[x] = c * values[tree.parent[x]] + (1 - c) * w;
  }
  // The root is never redrawn (in a one-node tree it is also the only leaf).
  for (unsigned x = tree.noNodes - tree.noLeaves; x < n; x++) {
    if (x == 0 || x == first || x == second) continue;
    double e = model.erand(mean);
    double w = e - floor(e);
    values[x] = c * values[tree.parent[x]] + (1 - c) * w;
  }
}

// Appends the decimal form of v, as printf's %d writes it.
char* AppendInt(char* out, int v) {
  unsigned magnitude = (unsigned)v;
  if (v < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  char digits[10];
  unsigned k = 0;
  do {
    digits[k++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (k > 0) *out++ = digits[--k];
  return out;
}

// The progress line of a site, "\r      gene %d/%d: site %d/%d", formatted
// by hand: it is written once per site.
void PrintSiteProgress(int gene, int genes, int site, int sites) {
  static const char kGene[] = "\r      gene ";
  static const char kSite[] = ": site ";
  char line[sizeof(kGene) + sizeof(kSite) + 4 * 11];
  char* out = line;
  memcpy(out, kGene, sizeof(kGene) - 1);
  out += sizeof(kGene) - 1;
  out = AppendInt(out, gene);
  *out++ = '/';
  out = AppendInt(out, genes);
  memcpy(out, kSite, sizeof(kSite) - 1);
  out += sizeof(kSite) - 1;
  out = AppendInt(out, site);
  *out++ = '/';
  out = AppendInt(out, sites);
  fwrite(line, 1, (size_t)(out - line), stdout);
}

// Share of a count in a total as a percentage; 0 for an empty total.
double Percent(unsigned count, unsigned total) {
  if (total == 0) return 0;
  return (count * 100.0) / total;
}

// One node block of the track file.
void WriteTrackBlock(FILE* file, PhylTree& tree, unsigned n, const unsigned* presences,
                     const unsigned* losses, const unsigned* gains, const unsigned* retentions) {
  fprintf(file, "\tnode #0 (%s):\n", tree.nodeName[0]);
  fprintf(file, "\t\tnumber of present characters:   %d\n", (int)presences[0]);
  for (unsigned x = 1; x < n; x++) {
    unsigned p = tree.parent[x];
    fprintf(file, "\tnode #%u (%s):\n", x, tree.nodeName[x]);
    fprintf(file, "\t\tnumber of present characters:   %d\n", (int)presences[x]);
    fprintf(file, "\t\tnumber of losses:    %d (%.2f%%)\n", (int)losses[x],
            Percent(losses[x], presences[p]));
    fprintf(file, "\t\tnumber of gains:     %d (%.2f%%)\n", (int)gains[x],
            Percent(gains[x], presences[x]));
    fprintf(file, "\t\tnumber of retentions: %d (%.2f%%)\n", (int)retentions[x],
            Percent(retentions[x], presences[p]));
  }
}

}  // namespace

EvolModel::EvolModel()
    : p0(0),
      theta(nullptr),
      phi(nullptr),
      eta(nullptr),
      xi(nullptr),
      nu(0),
      llambda(0),
      glambda(0),
      noGenes(1),
      noNodes(0) {}

EvolModel::EvolModel(unsigned int noGenes, unsigned int noNodes) : EvolModel() { allocate(noNodes, noGenes); }

EvolModel::~EvolModel() {
  delete[] theta;
  delete[] phi;
  delete[] eta;
  delete[] xi;
}

void EvolModel::allocate(unsigned int noNodes, unsigned int noGenes) {
  this->noNodes = noNodes;
  this->noGenes = noGenes;
  delete[] theta;
  delete[] phi;
  delete[] eta;
  delete[] xi;
  // Zeroed: a parameter that nothing sets reads 0, never leftover memory.
  theta = NewZeroedArray<double>(noGenes);
  eta = NewZeroedArray<double>(noGenes);
  phi = NewZeroedArray<double>(noNodes);
  xi = NewZeroedArray<double>(noNodes);
}

void EvolModel::computeLoss(double*& out, unsigned int gene, PhylTree& tree) {
  out[0] = 0;
  for (unsigned x = 1; x < noNodes; x++)
    out[x] = 1 - exp(-theta[gene] * tree.branchLength[x]) * (1 - phi[x]);
}

void EvolModel::computeGain(double*& out, unsigned int gene, PhylTree& tree) {
  out[0] = 0;
  for (unsigned x = 1; x < noNodes; x++)
    out[x] = (1 - exp(-eta[gene] * tree.branchLength[x])) * xi[x];
}

// ---------------------------------------------------------------------------
// Random draws

double EvolModel::erand(double m) {
  double u = UniformDraw();
  while (u == 0) u = UniformDraw();
  return -m * log(u);
}

void EvolModel::DrawP0(double b) {
  double u = UniformDraw();
  p0 = b + (1 - b) * u;
}

void EvolModel::DrawNu(double b) {
  double u = UniformDraw();
  nu = b + (1 - b) * u;
}

void EvolModel::DrawTheta(double m) {
  for (unsigned g = 0; g < noGenes; g++) theta[g] = erand(m);
}

void EvolModel::DrawEta(double m) {
  for (unsigned g = 0; g < noGenes; g++) eta[g] = erand(m);
}

void EvolModel::DrawPhi(double c, PhylTree& tree) { DrawPerNode(*this, phi, c, tree, 1.0); }

void EvolModel::DrawXi(double c, PhylTree& tree) { DrawPerNode(*this, xi, c, tree, 0.2); }

double EvolModel::DrawLambda(double m, double lo) {
  double u = UniformDraw();
  while (u == 0) u = UniformDraw();
  double d = exp(-5000 / m);
  double e = exp(-lo / m);
  double x = -m * log(d + u * (e - d));
  // The draw lies between lo and 5000.  Where the two exponentials underflow
  // (a mean small beside lo) or round to 1 (a mean large beside 5000, or an
  // infinite one), the formula above leaves that range; the same truncated
  // exponential is then taken relative to the lower end of the range, which
  // neither underflows nor cancels, and for an infinite mean as its limit,
  // the uniform draw.
  const double low = lo < 5000 ? lo : 5000;
  const double high = lo < 5000 ? 5000 : lo;
  if (x >= low && x <= high) return x;
  if (std::isinf(m))
    x = lo + (1 - u) * (5000 - lo);
  else if (lo <= 5000)
    x = lo - m * log1p((1 - u) * expm1(-(5000 - lo) / m));
  else
    x = 5000 - m * log1p(u * expm1(-(lo - 5000) / m));
  if (!(x >= low)) x = low;
  if (x > high) x = high;
  return x;
}

void EvolModel::DrawLLambda(double m, double lo) { llambda = DrawLambda(m, lo); }

void EvolModel::DrawGLambda(double m, double lo) { glambda = DrawLambda(m, lo); }

// ---------------------------------------------------------------------------
// True-model file

void EvolModel::WriteToStruct(FILE* file) {
  fprintf(file, "pv = struct('p0',[%lg %lg]','theta',[", p0, 1 - p0);
  for (unsigned g = 0; g < noGenes; g++) fprintf(file, g == 0 ? "%lg" : ",%lg", theta[g]);
  fprintf(file, "],'phi',[0");
  for (unsigned x = 1; x < noNodes; x++) fprintf(file, ",%lg", phi[x]);
  fprintf(file, "],'eta',[");
  for (unsigned g = 0; g < noGenes; g++) fprintf(file, g == 0 ? "%lg" : ",%lg", eta[g]);
  fprintf(file, "],'xi',[0");
  for (unsigned x = 1; x < noNodes; x++) fprintf(file, ",%lg", xi[x]);
  fprintf(file, "],'nu',%lg,'llambda',%lg,'glambda',%lg);", nu, llambda, glambda);
}

// ---------------------------------------------------------------------------
// Simulation

void EvolModel::Simulate(Alignment& alignment, PhylTree& tree, double unknownFraction,
                         unsigned*& noSites, bool track, char* project) {
  const unsigned n = noNodes;
  const unsigned L = tree.noLeaves;
  const unsigned G = noGenes;

  char* state = NewZeroedArray<char>(n);
  char* pattern = NewZeroedArray<char>(L);
  unsigned* presences = NewZeroedArray<unsigned>(n);
  unsigned* losses = NewZeroedArray<unsigned>(n);
  unsigned* gains = NewZeroedArray<unsigned>(n);
  unsigned* retentions = NewZeroedArray<unsigned>(n);
  unsigned* totalPresences = NewZeroedArray<unsigned>(n);
  unsigned* totalLosses = NewZeroedArray<unsigned>(n);
  unsigned* totalGains = NewZeroedArray<unsigned>(n);
  unsigned* totalRetentions = NewZeroedArray<unsigned>(n);

  printf("   running the simulation ...\n");

  FILE* trackFile = nullptr;
  if (track) {
    std::string name = std::string(project) + ".track.txt";
    // Names that do not fit the system's 4096-character path buffers are
    // treated like files that cannot be opened.
    if (name.size() < 4096) trackFile = fopen(name.c_str(), "w");
    if (trackFile == nullptr) {
      fprintf(stderr, "Tamsel:EvolModel:Simulate: The file '%s' cannot be opened\n", name.c_str());
      exit(1);
    }
  }

  // The tree walk of every site, parents before children (upOrder backwards,
  // the root skipped), flattened: node, its parent and its branch length.
  const unsigned steps = n > 0 ? n - 1 : 0;
  unsigned* walkNode = NewArray<unsigned>(steps > 0 ? steps : 1);
  unsigned* walkParent = NewArray<unsigned>(steps > 0 ? steps : 1);
  double* walkLength = NewArray<double>(steps > 0 ? steps : 1);
  for (unsigned i = 0; i < steps; i++) {
    unsigned x = tree.upOrder[n - 2 - i];
    walkNode[i] = x;
    walkParent[i] = tree.parent[x];
    walkLength[i] = tree.branchLength[x];
  }

  for (unsigned g = 0; g < G; g++) {
    for (unsigned x = 0; x < n; x++) presences[x] = losses[x] = gains[x] = retentions[x] = 0;

    // 64-bit counter: a gene of 4294967295 sites must still end.
    for (unsigned long long k = 1; k <= noSites[g]; k++) {
      PrintSiteProgress((int)(g + 1), (int)G, (int)k, (int)noSites[g]);

      double Lf = 1;
      if (llambda != 0) Lf = gammarnd(llambda, 1 / llambda);
      double Gf = 1;
      if (glambda != 0) Gf = gammarnd(glambda, 1 / glambda);

      double u = UniformDraw();
      state[0] = u > p0 ? 1 : 0;
      presences[0] += state[0];

      // Per-site factors of the exponents: -Lf * theta[g] * t groups as
      // (-Lf * theta[g]) * t and Gf * eta[g] * s as (Gf * eta[g]) * s.
      const double lossExponent = -Lf * theta[g];
      const double gainRate = Gf * eta[g];
      for (unsigned i = 0; i < steps; i++) {
        unsigned x = walkNode[i];
        unsigned p = walkParent[i];
        double t = walkLength[i];
        double u1 = UniformDraw();
        double r = gainRate * (u1 > nu ? 1 : 0);
        double Q;
        if (state[p] == 1) {
          Q = 1 - (1 - phi[x]) * exp(lossExponent * t);
        } else {
          // A zero exponent (no gain on this branch) gives exp = 1 exactly.
          const double a = -r * t;
          Q = 1 - (1 - (a == 0 ? 1.0 : exp(a))) * xi[x];
        }
        double u2 = UniformDraw();
        unsigned sx = u2 > Q ? 1 : 0;
        unsigned sp = (unsigned)state[p];
        state[x] = (char)sx;
        presences[x] += sx;
        losses[x] += (1 - sx) * sp;
        gains[x] += (1 - sp) * sx;
        retentions[x] += sx * sp;
      }

      for (unsigned j = 0; j < L; j++) {
        unsigned x = tree.leafNode[j];
        if (unknownFraction != 0) {
          double u3 = UniformDraw();
          pattern[j] = u3 > unknownFraction ? state[x] : 2;
        } else {
          pattern[j] = state[x];
        }
      }
      alignment.AddPattern(pattern, g);
    }

    if (track) {
      fprintf(trackFile, "information on ancestral reconstruction for gene #%d:\n", (int)g);
      WriteTrackBlock(trackFile, tree, n, presences, losses, gains, retentions);
      fprintf(trackFile, "\n");
      for (unsigned x = 0; x < n; x++) {
        totalPresences[x] += presences[x];
        totalLosses[x] += losses[x];
        totalGains[x] += gains[x];
        totalRetentions[x] += retentions[x];
      }
    }
  }

  if (track) {
    fprintf(trackFile, "overall information on the ancestral reconstruction:\n");
    WriteTrackBlock(trackFile, tree, n, totalPresences, totalLosses, totalGains, totalRetentions);
    fprintf(trackFile, "\n");
    fclose(trackFile);
  }

  printf("\n");

  delete[] walkNode;
  delete[] walkParent;
  delete[] walkLength;
  delete[] state;
  delete[] pattern;
  delete[] presences;
  delete[] losses;
  delete[] gains;
  delete[] retentions;
  delete[] totalPresences;
  delete[] totalLosses;
  delete[] totalGains;
  delete[] totalRetentions;
}

// ---------------------------------------------------------------------------
// Start values

void EvolModel::Initialize(PhylTree& tree, const Alignment& alignment, ParameterStatus& status,
                           ParameterInit init, bool fixNuAfterInit, double minLLambda,
                           double minGLambda) {
  const unsigned G = noGenes;
  const unsigned N = noNodes;
  const unsigned L = alignment.noLeaves;

  // 1. p0
  if (status.p0) {
    if (strcmp(init.p0Method, "observed") == 0) {
      unsigned long long S1 = 0, S0 = 0;
      for (unsigned g = 0; g < G; g++) {
        const GenePatterns& gene = alignment.genes[g];
        for (unsigned j = 0; j < gene.noPatterns; j++) {
          Pattern& pat = alignment.patterns[gene.patternIndex[j]];
          unsigned long long c = gene.patternCount[j];
          S1 += c * pat.CountOnes(L);
          S0 += c * pat.CountZeros(L);
        }
      }
      if (S1 + S0 == 0) {
        fprintf(stderr, "Error: P0 cannot be estimated (no known leaf state)\n");
        exit(1);
      }
      p0 = 1 - (double)S1 / (double)(S1 + S0);
    } else if (strcmp(init.p0Method, "rand") == 0) {
      double u = UniformDraw();
      p0 = init.p0 + (1 - init.p0) * u;
      // A lower bound above 1 draws a start above 1, which no probability
      // can be.
      if (!(p0 <= 1)) {
        fprintf(stderr, "Error: P0 starts at %lg, above 1 (random start with a lower bound above 1)\n", p0);
        exit(1);
      }
    }
  }

  // 2. theta
  if (strcmp(init.thetaMethod, "rand") == 0) {
    for (unsigned g = 0; g < G; g++)
      if (status.thetaByGene[g]) theta[g] = erand(init.theta);
  }

  // 3. Is the Dollo reconstruction needed?
  bool phiDollo = false, xiDollo = false;
  if (strcmp(init.phiMethod, "dollo") == 0)
    for (unsigned x = 1; x < N; x++)
      if (status.phiByNode[x]) phiDollo = true;
  if (strcmp(init.xiMethod, "dollo") == 0)
    for (unsigned x = 1; x < N; x++)
      if (status.xiByNode[x]) xiDollo = true;

  // 4. Reconstruction and the retained counts shared by the phi and xi starts.
  Pattern* D = nullptr;
  unsigned long long* retained = nullptr;
  if (phiDollo || xiDollo) {
    D = tree.Dollo(alignment.patterns, alignment.noPatterns);
    retained = NewZeroedArray<unsigned long long>(N);
    for (unsigned g = 0; g < G; g++) {
      const GenePatterns& gene = alignment.genes[g];
      for (unsigned j = 0; j < gene.noPatterns; j++) {
        Pattern& d = D[gene.patternIndex[j]];
        for (unsigned x = 1; x < N; x++)
          if (d[tree.parent[x]] == 1 && d[x] == 1) retained[x] += gene.patternCount[j];
      }
    }
  }

  // Sites of all genes whose Dollo states are `from` at the parent of x and
  // `to` at x.
  auto transitions = [&](unsigned x, int from, int to) {
    unsigned long long n = 0;
    for (unsigned g = 0; g < G; g++) {
      const GenePatterns& gene = alignment.genes[g];
      for (unsigned j = 0; j < gene.noPatterns; j++) {
        Pattern& d = D[gene.patternIndex[j]];
        if (d[tree.parent[x]] == from && d[x] == to) n += gene.patternCount[j];
      }
    }
    return n;
  };

  // 5. phi: the share of the parent's presences that end absent below it.
  if (phiDollo) {
    for (unsigned x = 1; x < N; x++) {
      if (!status.phiByNode[x]) continue;
      unsigned long long lost = transitions(x, 1, 0);
      unsigned long long all = lost + retained[x];
      phi[x] = all == 0 ? 0 : (double)lost / (double)all;
    }
  }

  // 6. eta: a random start begins at the lower bound of the eta step; a fixed
  // start keeps the values read from the initialisation section.
  if (strcmp(init.etaMethod, "rand") == 0) {
    for (unsigned g = 0; g < G; g++)
      if (status.etaByGene[g]) eta[g] = 1.1920928955078125e-07;
  }

  // 7. xi: the share of the node's presences that are gains on its branch.
  if (xiDollo) {
    for (unsigned x = 1; x < N; x++) {
      if (!status.xiByNode[x]) continue;
      unsigned long long gained = transitions(x, 0, 1);
      unsigned long long all = gained + retained[x];
      xi[x] = all == 0 ? 0 : (double)gained / (double)all;
    }
  }

  // 8. nu
  if (status.nu) {
    if (strcmp(init.nuMethod, "observed") == 0) {
      EstimateInitNu(alignment);
    } else if (strcmp(init.nuMethod, "rand") == 0) {
      double u = UniformDraw();
      nu = init.nu + (1 - init.nu) * u;
    }
    if (fixNuAfterInit) {
      nu = 0.9 * nu;
      status.nu = false;
    }
    // A random start drawn above 1 from a lower bound above 1, as it is held.
    if (strcmp(init.nuMethod, "rand") == 0 && !(nu <= 1)) {
      fprintf(stderr, "Error: NU starts at %lg, above 1 (random start with a lower bound above 1)\n", nu);
      exit(1);
    }
  }

  // 9., 10. the shapes
  if (status.llambda && strcmp(init.llambdaMethod, "rand") == 0)
    llambda = DrawLambda(init.llambda, minLLambda);
  if (status.glambda && strcmp(init.glambdaMethod, "rand") == 0)
    glambda = DrawLambda(init.glambda, minGLambda);

  // 11.
  delete[] retained;
  delete[] D;
}

void EvolModel::EstimateInitNu(const Alignment& alignment) {
  const unsigned L = alignment.noLeaves;
  unsigned long long total = 0, zeros = 0;
  for (unsigned g = 0; g < noGenes; g++) {
    const GenePatterns& gene = alignment.genes[g];
    for (unsigned j = 0; j < gene.noPatterns; j++) {
      Pattern& pat = alignment.patterns[gene.patternIndex[j]];
      if (pat.CountUnknowns(L) != 0) continue;
      total += gene.patternCount[j];
      if (pat.CountZeros(L) == L) zeros += gene.patternCount[j];
    }
  }
  if (total == 0) {
    fprintf(stderr, "Error: NU cannot be estimated (no pattern without unknown states)\n");
    exit(1);
  }
  nu = (double)zeros / (double)total;
  if (nu == 1) {
    fprintf(stderr, "Error: NU is estimated as 1 (insufficient data)\n");
    exit(1);
  }
}

// ---------------------------------------------------------------------------
// Invariant shifts

void EvolModel::ShiftThetaPhi(PhylTree& tree) {
  const unsigned N = noNodes;
  const unsigned G = noGenes;
  bool triggered = false;
  for (unsigned x = 1; x < N; x++) {
    if (phi[x] < 0.0001) {
      triggered = true;
      break;
    }
  }
  if (!triggered || G == 0) return;

  double m = theta[0];
  for (unsigned g = 1; g < G; g++)
    if (theta[g] < m) m = theta[g];

  double b = 0;
  for (unsigned x = 1; x < N; x++) {
    double v = log(0.9999 / (1 - phi[x])) / tree.branchLength[x];
    if (v < b) b = v;
  }
  // The shift raises every phi to at least 0.0001 but never takes the
  // smallest theta below 0.0001; a smallest theta already below 0.0001 (a
  // fixed gene) is raised to it, and every phi moves down with it so that the
  // branch products stay.
  double c = 0.0001 - m > b ? 0.0001 - m : b;

  for (unsigned g = 0; g < G; g++) theta[g] = theta[g] + c;
  for (unsigned x = 1; x < N; x++)
    phi[x] = 1 - (1 - phi[x]) * exp(tree.branchLength[x] * c);
}

void EvolModel::ShiftEtaXi(PhylTree& tree) {
  const unsigned N = noNodes;
  bool triggered = false;
  for (unsigned x = 1; x < N; x++) {
    if (xi[x] > 0.9999) {
      triggered = true;
      break;
    }
  }
  if (!triggered || noGenes == 0) return;

  double e = eta[0];
  double a = 0;
  for (unsigned x = 1; x < N; x++) {
    double t = tree.branchLength[x];
    double w = 1 - (1 - exp(-e * t)) * xi[x] * 1.000100010001;
    double v = log(w) / t;
    if (v < a) a = v;
  }
  double d1 = -e - a;
  double d2 = 0.9999 - e;
  double d = d1 < d2 ? d1 : d2;
  // A new rate that is not positive would make every rescaling factor
  // infinite or not a number: leave the model as it is.
  if (!(e + d > 0)) return;

  for (unsigned x = 1; x < N; x++) {
    double t = tree.branchLength[x];
    // A branch of length 0 gains nothing whatever its xi: its factor would be
    // 0 / 0, so its xi is kept.
    if (t == 0) continue;
    xi[x] = ((1 - exp(-e * t)) / (1 - exp(-(e + d) * t))) * xi[x];
  }
  eta[0] = e + d;
}
