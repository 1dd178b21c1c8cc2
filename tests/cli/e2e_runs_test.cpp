// Whole runs through the built programs: a simulation and a fit with every
// output file checked against the others, a fully fixed model whose log
// likelihood and reconstruction are recomputed here by enumerating all node
// states, recovery of known branch probabilities from simulated data, exit
// statuses and the marker file for every kind of failure, agreement of the
// 32-bit and 64-bit programs, and repeatable unseeded runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_control_files.h"
#include "cli/programs.h"
#include "support/test_support.h"

using tamsel_app_test::BaseLines;
using tamsel_app_test::Render;
using tamsel_test::FileExists;
using tamsel_test::ReadFile;
using tamsel_test::RunProgram;
using tamsel_test::TempDir;
using tamsel_test::WriteFile;

namespace {

using tamsel_test::Program;
using tamsel_test::Programs;

using tamsel_test::Lines;
const auto& kHistory = tamsel_test::kHistoryNames;

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Fmt(const char* format, double v) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// The body of a report section: the lines after its title and second dash
// line, up to the empty line that precedes the next banner.
std::string Section(const std::string& report, const std::string& title) {
  size_t at = report.find("% " + title + ":\n");
  if (at == std::string::npos) return "";
  at = report.find('\n', at);
  at = report.find('\n', at + 1) + 1;
  size_t end = report.find("\n\n", at);
  return report.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// The values of one parameter in the report: per gene or node index, or the
// scalar (index -1), as printed; and whether it stood in the estimated
// section.
struct ReportParam {
  std::map<int, std::string> values;
  std::map<int, bool> estimated;
};

std::map<std::string, ReportParam> ReportParams(const std::string& report) {
  std::map<std::string, ReportParam> params;
  for (int est = 0; est < 2; ++est) {
    std::string name;
    for (const std::string& line : Lines(Section(report, est ? "Estimated parameters" : "Fixed parameters"))) {
      if (line.empty()) continue;
      if (line[0] != '\t') {
        name = line.substr(0, line.find_first_of(" :"));
        continue;
      }
      int index = -1;
      std::string value = line.substr(1);
      if (line.rfind("\tgene #", 0) == 0 || line.rfind("\tnode #", 0) == 0) {
        index = atoi(line.c_str() + 7);
        value = line.substr(line.rfind(": ") + 2);
      }
      params[name].values[index] = value;
      params[name].estimated[index] = est != 0;
    }
  }
  return params;
}

unsigned long ReportIterations(const std::string& report) {
  size_t at = report.find("total number of iterations: ");
  return at == std::string::npos ? 0 : strtoul(report.c_str() + at + 28, nullptr, 10);
}

double ReportLogLikelihood(const std::string& report) {
  size_t at = report.find("log likelihood:\n\t");
  return at == std::string::npos ? NAN : atof(report.c_str() + at + 17);
}

// Parents of the nodes of a tree file in the phyl format as the random tree
// writes it (node i has ID i + 1).
std::vector<int> PhylParents(const std::string& phyl) {
  std::vector<std::string> lines = Lines(phyl);
  int n = atoi(lines.at(0).c_str());
  std::vector<int> parent(n, -1);
  for (int e = 0; e < n - 1; ++e) {
    int id, from, to;
    if (sscanf(lines.at(n + 3 + e).c_str(), "%d: %d %d", &id, &from, &to) == 3) parent.at(to - 1) = from - 1;
  }
  return parent;
}

// One node's four counts: expected value and Dollo count.
struct Counts {
  double present = 0, losses = 0, gains = 0, retentions = 0;
  long dPresent = 0, dLosses = 0, dGains = 0, dRetentions = 0;
  double pctLosses = 0, pctGains = 0, pctRetentions = 0;     // expected
  double dPctLosses = 0, dPctGains = 0, dPctRetentions = 0;  // Dollo
};

// The report's reconstruction section, per node.
std::vector<Counts> ReportReconstruction(const std::string& report) {
  std::vector<Counts> nodes;
  size_t at = report.find("information on ancestral reconstruction in individual nodes:\n");
  if (at == std::string::npos) return nodes;
  for (const std::string& line : Lines(report.substr(at))) {
    if (line.rfind("\tnode #", 0) == 0) {
      nodes.emplace_back();
      continue;
    }
    if (nodes.empty()) continue;
    Counts& c = nodes.back();
    const char* s = line.c_str();
    if (sscanf(s, "\t\tnumber of present characters: %lf [Dollo: %ld]", &c.present, &c.dPresent) == 2) continue;
    if (sscanf(s, "\t\tnumber of losses: %lf (%lf%%) [Dollo: %ld (%lf%%)]", &c.losses, &c.pctLosses, &c.dLosses,
               &c.dPctLosses) == 4)
      continue;
    if (sscanf(s, "\t\tnumber of gains: %lf (%lf%%) [Dollo: %ld (%lf%%)]", &c.gains, &c.pctGains, &c.dGains,
               &c.dPctGains) == 4)
      continue;
    sscanf(s, "\t\tnumber of retentions: %lf (%lf%%) [Dollo: %ld (%lf%%)]", &c.retentions, &c.pctRetentions,
           &c.dRetentions, &c.dPctRetentions);
  }
  return nodes;
}

// One gene block of the ".ar.txt" file.
struct ArGene {
  std::vector<Counts> nodes;
  double totLosses = 0, totGains = 0, totRetentions = 0;
  long dTotLosses = 0, dTotGains = 0, dTotRetentions = 0;
};

std::vector<ArGene> ParseAr(const std::string& ar) {
  std::vector<ArGene> genes;
  for (const std::string& line : Lines(ar)) {
    if (line.rfind("Gene #", 0) == 0) {
      genes.emplace_back();
      continue;
    }
    if (genes.empty()) continue;
    ArGene& g = genes.back();
    size_t colon = line.find("): ");
    if (line.rfind("\t\tNode #", 0) == 0 && colon != std::string::npos) {
      Counts c;
      EXPECT_EQ(sscanf(line.c_str() + colon + 3, "%lf present characters \t [Dollo: %ld]", &c.present, &c.dPresent), 2)
          << line;
      g.nodes.push_back(c);
    } else if (line.rfind("\taccount on events: ", 0) == 0) {
      EXPECT_EQ(sscanf(line.c_str() + 20,
                       "%lf losses; %lf gains; %lf retentions [Dollo: %ld loss(es); %ld gain(s); %ld retention(s)]",
                       &g.totLosses, &g.totGains, &g.totRetentions, &g.dTotLosses, &g.dTotGains, &g.dTotRetentions),
                6)
          << line;
    } else if (line.rfind("\t\tBranch #", 0) == 0 && colon != std::string::npos) {
      unsigned x = atoi(line.c_str() + 10);
      Counts& c = g.nodes.at(x);
      EXPECT_EQ(sscanf(line.c_str() + colon + 3,
                       "%lf losses; %lf gains; %lf retentions\t[Dollo: %ld losses; %ld gains; %ld retentions]",
                       &c.losses, &c.gains, &c.retentions, &c.dLosses, &c.dGains, &c.dRetentions),
                6)
          << line;
    }
  }
  return genes;
}

// The track file: one block per gene, then the overall block; counts only.
std::vector<std::vector<Counts>> ParseTrack(const std::string& track) {
  std::vector<std::vector<Counts>> blocks;
  for (const std::string& line : Lines(track)) {
    if (line.rfind("information on ancestral reconstruction for gene #", 0) == 0 ||
        line.rfind("overall information", 0) == 0) {
      blocks.emplace_back();
      continue;
    }
    if (blocks.empty()) continue;
    if (line.rfind("\tnode #", 0) == 0) {
      blocks.back().emplace_back();
      continue;
    }
    if (blocks.back().empty()) continue;
    Counts& c = blocks.back().back();
    const char* s = line.c_str();
    if (sscanf(s, "\t\tnumber of present characters: %ld", &c.dPresent) == 1) continue;
    if (sscanf(s, "\t\tnumber of losses: %ld", &c.dLosses) == 1) continue;
    if (sscanf(s, "\t\tnumber of gains: %ld", &c.dGains) == 1) continue;
    sscanf(s, "\t\tnumber of retentions: %ld", &c.dRetentions);
  }
  return blocks;
}

double Pct(double a, double b) { return b == 0 ? 0 : a * 100 / b; }

// How far a percentage of two values printed with two decimals can lie from
// the printed percentage of the unrounded values.
double PctTol(double a, double b) { return 0.0051 + 100 * 0.0051 * (1 / b + a / (b * b)); }

// ---------------------------------------------------------------------------
// The three-leaf tree of the likelihood tests, with named nodes: root R with
// the internal child A (branch 0.6) and the leaf c (branch 1.0); A with the
// leaves a and b (branches 0.4).  Node numbers 0 to 4 are R, A, a, b, c, the
// leaf columns a, b, c.
const char* NamedTree3() {
  return "5 Nodes (ID name age):\n"
         "1: 'R' 1000.00\n"
         "2: 'A' 400.00\n"
         "3: 'a' 0.00\n"
         "4: 'b' 0.00\n"
         "5: 'c' 0.00\n"
         "\n"
         "Edges (ID from to):\n"
         "1: 1 2\n"
         "2: 2 3\n"
         "3: 2 4\n"
         "4: 1 5\n";
}
const int kParent3[5] = {-1, 0, 1, 1, 0};
const double kBranch3[5] = {0, 0.6, 0.4, 0.4, 1.0};
const char* const kNames3[5] = {"R", "A", "a", "b", "c"};
const int kLeafNode3[3] = {2, 3, 4};

// Expected counts of one pattern and the likelihood, by enumerating every
// state of the five nodes; G[k][x] and R[k][x] are the branch probabilities of
// category k, prior[k] its weight.
struct Brute {
  double S = 0;                // mixture probability of the pattern
  double present[5] = {};      // posterior probability that a node is present
  double loss[5] = {}, gain[5] = {}, keep[5] = {};
};

Brute Enumerate(const std::string& pattern, double p0, const std::vector<double>& prior,
                const std::vector<std::vector<double>>& G, const std::vector<std::vector<double>>& R) {
  Brute b;
  for (size_t k = 0; k < prior.size(); ++k) {
    for (int assign = 0; assign < 32; ++assign) {
      int s[5];
      for (int x = 0; x < 5; ++x) s[x] = (assign >> x) & 1;
      bool fits = true;
      for (int j = 0; j < 3; ++j)
        if (pattern[j] != '2' && pattern[j] - '0' != s[kLeafNode3[j]]) fits = false;
      if (!fits) continue;
      double p = s[0] ? 1 - p0 : p0;
      for (int x = 1; x < 5; ++x) {
        double up = s[kParent3[x]] ? R[k][x] : G[k][x];
        p *= s[x] ? up : 1 - up;
      }
      p *= prior[k];
      b.S += p;
      for (int x = 0; x < 5; ++x) {
        int q = x ? s[kParent3[x]] : 0;
        if (s[x]) b.present[x] += p;
        if (x && q && !s[x]) b.loss[x] += p;
        if (x && !q && s[x]) b.gain[x] += p;
        if (x && q && s[x]) b.keep[x] += p;
      }
    }
  }
  for (int x = 0; x < 5; ++x) {
    b.present[x] /= b.S;
    b.loss[x] /= b.S;
    b.gain[x] /= b.S;
    b.keep[x] /= b.S;
  }
  return b;
}

// A model without rate variation on the three-leaf tree, per gene: the loss
// category of rate 1 and the gain categories of rates 0 (weight nu) and 1.
struct Model3 {
  double p0, nu;
  std::vector<double> theta, eta;
  double phi[5], xi[5];
  std::vector<double> prior() const { return {nu, 1 - nu}; }
  void Branches(unsigned g, std::vector<std::vector<double>>& G, std::vector<std::vector<double>>& R) const {
    G.assign(2, std::vector<double>(5, 0));
    R.assign(2, std::vector<double>(5, 0));
    for (int k = 0; k < 2; ++k)
      for (int x = 1; x < 5; ++x) {
        double gainRate = k ? eta[g] : 0.0;
        G[k][x] = xi[x] * (1 - exp(-gainRate * kBranch3[x]));
        R[k][x] = (1 - phi[x]) * exp(-theta[g] * kBranch3[x]);
      }
  }
};

std::string List(const double* v, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + Fmt("%.17g", v[i]);
  return s;
}

// Pattern lines (three leaf columns) and per-gene counts of them.
std::string WpText(const std::vector<std::string>& patterns) {
  std::string text;
  for (const std::string& p : patterns) text += std::string(1, p[0]) + " " + p[1] + " " + p[2] + "\n";
  return text;
}
std::string NgpText(const std::vector<std::vector<unsigned>>& counts) {
  std::string text;
  for (size_t g = 0; g < counts.size(); ++g) {
    text += "g" + std::to_string(g);
    for (unsigned c : counts[g]) text += " " + std::to_string(c);
    text += "\n";
  }
  return text;
}

// Control lines that hold every parameter of a Model3 fixed and read the
// named tree and the given pattern files.
std::vector<std::string> FixedLines(const Model3& m, const std::string& wp, const std::string& ngp) {
  auto lines = BaseLines("tree.phyl", wp, ngp);
  lines[23] = "p0: fix " + Fmt("%.17g", m.p0);
  lines[24] = "theta: fix " + List(m.theta.data(), m.theta.size());
  lines[25] = "phi: fix " + List(m.phi, 5);
  lines[26] = "eta: fix " + List(m.eta.data(), m.eta.size());
  lines[27] = "xi: fix " + List(m.xi, 5);
  lines[28] = "nu: fix " + Fmt("%.17g", m.nu);
  lines[31] = "l-lambda: fix inf";
  lines[32] = "g-lambda: fix inf";
  lines[41] = "ancestral reconstruction: detailed";
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// A random tree, a simulation with unknown leaves and the track file, then a
// fit with detailed reconstruction, through every program: every output file
// exists, the report's reconstruction sums are the sums of the ".ar.txt"
// blocks, the history files end on the report's estimates, and the track file
// counts add up.
TEST(EndToEnd, SimulationAndFitOutputsAgree) {
  for (const Program& p : Programs()) {
    SCOPED_TRACE(p.path);
    TempDir cwd;
    mkdir(cwd.file("out").c_str(), 0755);
    auto lines = BaseLines();
    lines[2] = "tree: rand";
    lines[3] = "number of leaves: 6";
    lines[4] = "total time span: 500";
    lines[7] = "source: sim";
    lines[8] = "number of genes: 3";
    lines[9] = "number of sites: rand 150";
    lines[10] = "fraction of unknowns: 0.08";
    lines[11] = "track numbers of present characters: on";
    lines[12] = "filter unknowns: ukf 0.5";
    lines[13] = "p0: 0.3";
    lines[23] = "p0: est";
    lines[24] = "theta: mix 1 0.7 %";
    lines[27] = "xi: mix 2 0.25 %";
    lines[28] = "nu: fix 0.3";
    lines[31] = "l-lambda: est";
    lines[32] = "g-lambda: fix 2";
    lines[35] = "# categories (loss distribution): 2";
    lines[36] = "# categories (gain distribution): 3";
    lines[40] = "maximum # iterations: 12";
    lines[41] = "ancestral reconstruction: detailed";
    WriteFile(cwd.file("out/job.txt"), Render(lines, p.unseeded));
    auto r = RunProgram({p.path, "out/job.txt"}, cwd.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string base = cwd.file("out/job");

    // Every output file, and the marker in the working directory only.
    for (const char* suffix : {".output.txt", ".ar.txt", ".phyl", "_truemodel.m", ".wp.txt", ".ngp.txt", ".track.txt"})
      EXPECT_TRUE(FileExists(base + suffix)) << suffix;
    for (const char* h : kHistory) EXPECT_TRUE(FileExists(base + ".history." + h + ".txt")) << h;
    EXPECT_TRUE(FileExists(cwd.file("done.txt")));
    EXPECT_EQ(ReadFile(cwd.file("done.txt")), "");
    EXPECT_FALSE(FileExists(cwd.file("out/done.txt")));

    const std::string report = ReadFile(base + ".output.txt");
    const unsigned long iterations = ReportIterations(report);
    ASSERT_GE(iterations, 1u);
    EXPECT_NE(report.find("tree topology: out/job.phyl\n"), std::string::npos);
    std::vector<int> parent = PhylParents(ReadFile(base + ".phyl"));
    const size_t N = parent.size();
    ASSERT_EQ(N, 11u);

    // Stored patterns: one line each in the pattern file.
    size_t at = report.find("total number of unique (filtered) patterns: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(Lines(ReadFile(base + ".wp.txt")).size(), strtoul(report.c_str() + at + 44, nullptr, 10));
    EXPECT_EQ(Lines(ReadFile(base + ".ngp.txt")).size(), 3u);

    // History files: estimated parameters hold 1 + iterations rows, fixed ones
    // one row; the last row shows the report's value with the same digits.
    std::map<std::string, ReportParam> params = ReportParams(report);
    struct Hist {
      const char* file;
      const char* name;
      bool estimated;
      int perElement;  // 0 scalar, 1 per gene, 2 per node
    } hists[] = {{"p0", "p0", true, 0},           {"theta", "theta", true, 1}, {"phi", "phi", true, 2},
                 {"eta", "eta", true, 1},         {"xi", "xi", true, 2},       {"nu", "nu", false, 0},
                 {"llambda", "l-lambda", true, 0}, {"glambda", "g-lambda", false, 0}};
    for (const Hist& h : hists) {
      SCOPED_TRACE(h.file);
      std::vector<std::string> rows = Lines(ReadFile(base + ".history." + h.file + ".txt"));
      ASSERT_EQ(rows.size(), h.estimated ? iterations + 1 : 1u);
      const ReportParam& rp = params[h.name];
      if (h.perElement == 0) {
        ASSERT_EQ(rp.values.count(-1), 1u);
        EXPECT_EQ(rows.back(), rp.values.at(-1));
        EXPECT_EQ(rp.estimated.at(-1), h.estimated);
        continue;
      }
      std::vector<std::string> cells = Split(rows.back(), '\t');
      ASSERT_EQ(cells.size(), h.perElement == 1 ? 3u : N);
      for (size_t i = 0; i < cells.size(); ++i) {
        ASSERT_EQ(rp.values.count((int)i), 1u) << i;
        EXPECT_EQ(cells[i], rp.values.at((int)i)) << i;
      }
      if (h.perElement == 2) {
        EXPECT_EQ(cells[0], "0");
      }
    }
    EXPECT_FALSE(params["theta"].estimated[1]);
    EXPECT_EQ(params["theta"].values[1], "0.7");
    EXPECT_TRUE(params["theta"].estimated[0]);
    EXPECT_FALSE(params["xi"].estimated[2]);
    EXPECT_EQ(params["xi"].values[2], "0.25");
    EXPECT_EQ(params["g-lambda"].values[-1], "2");
    // Five blocks run per iteration (p0, theta, phi, eta, xi, l-lambda less
    // the fixed ones: nu and g-lambda): one likelihood row each, plus the first.
    std::vector<std::string> ll = Lines(ReadFile(base + ".history.likelihood.txt"));
    ASSERT_EQ(ll.size(), 1 + 6 * iterations);
    double reportLL = ReportLogLikelihood(report);
    EXPECT_NEAR(atof(ll.back().c_str()), reportLL, 5e-5 + 1e-5 * fabs(reportLL));

    // Reconstruction: the report's per-node sums are the sums of the genes'
    // blocks, within the rounding of the printed values; Dollo counts exactly.
    std::vector<Counts> sums = ReportReconstruction(report);
    std::vector<ArGene> genes = ParseAr(ReadFile(base + ".ar.txt"));
    ASSERT_EQ(sums.size(), N);
    ASSERT_EQ(genes.size(), 3u);
    const double tol = 0.005 * 4 + 1e-9;
    for (size_t x = 0; x < N; ++x) {
      Counts total;
      for (const ArGene& g : genes) {
        ASSERT_EQ(g.nodes.size(), N);
        const Counts& c = g.nodes[x];
        total.present += c.present, total.losses += c.losses, total.gains += c.gains, total.retentions += c.retentions;
        total.dPresent += c.dPresent, total.dLosses += c.dLosses, total.dGains += c.dGains;
        total.dRetentions += c.dRetentions;
        EXPECT_GE(c.dPresent, 0);
        EXPECT_GE(c.dLosses, 0);
        EXPECT_GE(c.dGains, 0);
        EXPECT_GE(c.dRetentions, 0);
      }
      const Counts& s = sums[x];
      EXPECT_NEAR(s.present, total.present, tol) << "node " << x;
      EXPECT_EQ(s.dPresent, total.dPresent) << "node " << x;
      if (x == 0) continue;
      EXPECT_NEAR(s.losses, total.losses, tol) << "node " << x;
      EXPECT_NEAR(s.gains, total.gains, tol) << "node " << x;
      EXPECT_NEAR(s.retentions, total.retentions, tol) << "node " << x;
      EXPECT_EQ(s.dLosses, total.dLosses) << "node " << x;
      EXPECT_EQ(s.dGains, total.dGains) << "node " << x;
      EXPECT_EQ(s.dRetentions, total.dRetentions) << "node " << x;
      // Percentages: losses and retentions of the parent's presences, gains of
      // the node's own.
      const Counts& q = sums[parent[x]];
      EXPECT_NEAR(s.dPctLosses, Pct(s.dLosses, q.dPresent), 0.0051) << "node " << x;
      EXPECT_NEAR(s.dPctRetentions, Pct(s.dRetentions, q.dPresent), 0.0051) << "node " << x;
      EXPECT_NEAR(s.dPctGains, Pct(s.dGains, s.dPresent), 0.0051) << "node " << x;
      if (q.present > 1) {
        EXPECT_NEAR(s.pctLosses, Pct(s.losses, q.present), PctTol(s.losses, q.present)) << x;
      }
      if (s.present > 1) {
        EXPECT_NEAR(s.pctGains, Pct(s.gains, s.present), PctTol(s.gains, s.present)) << x;
      }
      // The expected events add up to the expected states.
      EXPECT_NEAR(s.losses + s.retentions, q.present, 0.02) << "node " << x;
      EXPECT_NEAR(s.gains + s.retentions, s.present, 0.02) << "node " << x;
    }
    // Each gene's totals line is the sum of its branch lines.
    for (const ArGene& g : genes) {
      Counts total;
      for (size_t x = 1; x < N; ++x) {
        total.losses += g.nodes[x].losses, total.gains += g.nodes[x].gains;
        total.retentions += g.nodes[x].retentions, total.dLosses += g.nodes[x].dLosses;
        total.dGains += g.nodes[x].dGains, total.dRetentions += g.nodes[x].dRetentions;
      }
      EXPECT_NEAR(g.totLosses, total.losses, 0.005 * N);
      EXPECT_NEAR(g.totGains, total.gains, 0.005 * N);
      EXPECT_NEAR(g.totRetentions, total.retentions, 0.005 * N);
      EXPECT_EQ(g.dTotLosses, total.dLosses);
      EXPECT_EQ(g.dTotGains, total.dGains);
      EXPECT_EQ(g.dTotRetentions, total.dRetentions);
    }

    // Track file: per gene and overall, losses + retentions are the parent's
    // presences and gains + retentions the node's; overall = sum of genes.
    std::vector<std::vector<Counts>> track = ParseTrack(ReadFile(base + ".track.txt"));
    ASSERT_EQ(track.size(), 4u);
    for (size_t b = 0; b < track.size(); ++b) {
      ASSERT_EQ(track[b].size(), N) << "block " << b;
      for (size_t x = 1; x < N; ++x) {
        EXPECT_EQ(track[b][x].dLosses + track[b][x].dRetentions, track[b][parent[x]].dPresent) << b << " " << x;
        EXPECT_EQ(track[b][x].dGains + track[b][x].dRetentions, track[b][x].dPresent) << b << " " << x;
      }
    }
    for (size_t x = 0; x < N; ++x)
      EXPECT_EQ(track[3][x].dPresent, track[0][x].dPresent + track[1][x].dPresent + track[2][x].dPresent) << x;

    // The true model names the fixed values it simulated from.
    std::string truth = ReadFile(base + "_truemodel.m");
    EXPECT_EQ(truth.rfind("pv = struct('p0',[", 0), 0u);
    // A "mix" line draws nothing: the elements it leaves estimated keep 0 as
    // their true value; the pairs give the others.
    size_t theta = truth.find("'theta',["), xi = truth.find("'xi',[");
    ASSERT_NE(theta, std::string::npos);
    ASSERT_NE(xi, std::string::npos);
    std::vector<std::string> thetas = Split(truth.substr(theta + 9, truth.find(']', theta) - theta - 9), ',');
    std::vector<std::string> xis = Split(truth.substr(xi + 6, truth.find(']', xi) - xi - 6), ',');
    ASSERT_EQ(thetas.size(), 3u);
    ASSERT_EQ(xis.size(), N);
    EXPECT_EQ(thetas[0], "0");
    EXPECT_EQ(thetas[1], "0.7");
    EXPECT_EQ(thetas[2], "0");
    EXPECT_EQ(xis[2], "0.25");
    for (size_t x = 0; x < N; ++x)
      if (x != 2) EXPECT_EQ(xis[x], "0") << truth;
    EXPECT_NE(truth.find("'nu',0.3,'llambda',"), std::string::npos) << truth;
    EXPECT_EQ(truth.substr(truth.size() - 13), "'glambda',2);");
  }
}

// ---------------------------------------------------------------------------
// Every parameter fixed: the report's log likelihood and the detailed
// reconstruction equal what enumerating all states of the three-leaf tree
// gives, for several models and data sets.
TEST(EndToEnd, FixedModelMatchesEnumeration) {
  struct Case {
    const char* name;
    Model3 model;
    std::vector<std::string> patterns;
    std::vector<std::vector<unsigned>> counts;  // per gene, per pattern line
  } cases[] = {
      {"moderate",
       {0.3, 0.4, {0.7, 1.3}, {1.5, 0.6}, {0, 0.1, 0.2, 0.3, 0.15}, {0, 0.3, 0.5, 0.4, 0.6}},
       {"000", "100", "010", "001", "110", "101", "011", "111"},
       {{40, 7, 6, 9, 5, 3, 2, 11}, {12, 3, 0, 8, 1, 4, 6, 20}}},
      {"unknown leaves",
       {0.9, 0.7, {2.0, 0.25}, {0.8, 3.0}, {0, 0.05, 0.45, 0.2, 0.6}, {0, 0.9, 0.1, 0.35, 0.2}},
       {"200", "120", "212", "222", "011", "101", "000"},
       {{5, 4, 3, 2, 6, 1, 30}, {0, 2, 7, 1, 3, 9, 15}}},
      {"edges of the ranges",
       {0.0, 0.0, {0.5, 4.0}, {2.5, 0.1}, {0, 0.0, 0.9999, 0.5, 0.0}, {0, 1.0, 0.0, 0.7, 1.0}},
       {"110", "011", "001", "111", "100"},
       {{3, 8, 2, 5, 1}, {4, 4, 6, 1, 2}}},
      {"no gains at all",
       {0.5, 1.0, {0.9, 0.3}, {1.0, 1.0}, {0, 0.2, 0.1, 0.4, 0.3}, {0, 0.5, 0.5, 0.5, 0.5}},
       {"000", "111", "101", "010"},
       {{20, 6, 3, 2}, {9, 11, 1, 4}}},
  };
  for (const Program& p : Programs()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(p.path + " " + c.name);
      TempDir cwd;
      WriteFile(cwd.file("tree.phyl"), NamedTree3());
      WriteFile(cwd.file("d.wp.txt"), WpText(c.patterns));
      WriteFile(cwd.file("d.ngp.txt"), NgpText(c.counts));
      WriteFile(cwd.file("fixed.txt"), Render(FixedLines(c.model, "d.wp.txt", "d.ngp.txt"), p.unseeded));
      auto r = RunProgram({p.path, "fixed.txt"}, cwd.path());
      ASSERT_EQ(r.status, 0) << r.err;
      std::string report = ReadFile(cwd.file("fixed.output.txt"));
      EXPECT_EQ(ReportIterations(report), 1u);
      // The node numbering puts the named nodes where the enumeration has them.
      for (int x = 0; x < 5; ++x)
        EXPECT_NE(report.find(std::string("\tnode #") + std::to_string(x) + " (" + kNames3[x] + "): " +
                              Fmt("%lg", c.model.phi[x]) + "\n"),
                  std::string::npos)
            << x;
      EXPECT_EQ(Section(report, "Estimated parameters"),
                "log likelihood:\n" + Fmt("\t%.4f\n", ReportLogLikelihood(report)));

      double LL = 0;
      std::vector<ArGene> ar = ParseAr(ReadFile(cwd.file("fixed.ar.txt")));
      ASSERT_EQ(ar.size(), 2u);
      for (unsigned g = 0; g < 2; ++g) {
        std::vector<std::vector<double>> G, R;
        c.model.Branches(g, G, R);
        double present[5] = {}, loss[5] = {}, gain[5] = {}, keep[5] = {};
        for (size_t i = 0; i < c.patterns.size(); ++i) {
          unsigned n = c.counts[g][i];
          if (n == 0) continue;
          Brute b = Enumerate(c.patterns[i], c.model.p0, c.model.prior(), G, R);
          LL += n * log(b.S);
          for (int x = 0; x < 5; ++x) {
            present[x] += n * b.present[x];
            loss[x] += n * b.loss[x];
            gain[x] += n * b.gain[x];
            keep[x] += n * b.keep[x];
          }
        }
        ASSERT_EQ(ar[g].nodes.size(), 5u);
        for (int x = 0; x < 5; ++x) {
          EXPECT_NEAR(ar[g].nodes[x].present, present[x], 0.0051) << "gene " << g << " node " << x;
          if (x == 0) continue;
          EXPECT_NEAR(ar[g].nodes[x].losses, loss[x], 0.0051) << "gene " << g << " node " << x;
          EXPECT_NEAR(ar[g].nodes[x].gains, gain[x], 0.0051) << "gene " << g << " node " << x;
          EXPECT_NEAR(ar[g].nodes[x].retentions, keep[x], 0.0051) << "gene " << g << " node " << x;
        }
      }
      EXPECT_NEAR(ReportLogLikelihood(report), LL, 5.1e-5 + 1e-12 * fabs(LL));
      EXPECT_EQ(Lines(ReadFile(cwd.file("fixed.history.likelihood.txt"))).size(), 1u);
      EXPECT_NEAR(atof(ReadFile(cwd.file("fixed.history.likelihood.txt")).c_str()), LL, 1e-5 * fabs(LL) + 1e-9);
    }
  }
}

// ---------------------------------------------------------------------------
// Small dense linear algebra for the standard errors below.
std::vector<std::vector<double>> Inverse(std::vector<std::vector<double>> a) {
  const size_t n = a.size();
  std::vector<std::vector<double>> inv(n, std::vector<double>(n, 0));
  for (size_t i = 0; i < n; ++i) inv[i][i] = 1;
  for (size_t c = 0; c < n; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < n; ++r)
      if (fabs(a[r][c]) > fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    std::swap(inv[c], inv[pivot]);
    double d = a[c][c];
    for (size_t k = 0; k < n; ++k) a[c][k] /= d, inv[c][k] /= d;
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      double f = a[r][c];
      for (size_t k = 0; k < n; ++k) a[r][k] -= f * a[c][k], inv[r][k] -= f * inv[c][k];
    }
  }
  return inv;
}

// Data simulated by an unseeded program from known values (100000 sites of
// one gene, no rate variation, nu = 0 so that simulator and estimator share one
// model) are fitted with phi and xi of the three leaf branches estimated; the
// estimated branch probabilities lie within four standard errors of the true
// ones, the standard errors taken from the curvature of the log likelihood
// computed here, and the fit's log likelihood is at least that of the truth.
TEST(EndToEnd, FitRecoversBranchProbabilities) {
  const std::string sim = std::string(TAMSEL_BIN_DIR) + "/tamsel-unseeded";
  Model3 truth{0.4, 0.0, {0.5}, {1.5}, {0, 0.1, 0.05, 0.1, 0.05}, {0, 0.3, 0.3, 0.2, 0.4}};
  TempDir cwd;
  WriteFile(cwd.file("tree.phyl"), NamedTree3());
  auto lines = FixedLines(truth, "unused", "unused");
  lines[7] = "source: sim";
  lines[8] = "number of genes: 1";
  lines[9] = "number of sites: fixed 100000";
  lines[41] = "ancestral reconstruction: off";
  WriteFile(cwd.file("sim.txt"), Render(lines, true));
  auto r = RunProgram({sim, "sim.txt"}, cwd.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The unseeded programs write the gene without a name: give it one, so that
  // the counts file reads back with its counts in place.
  std::string ngp = ReadFile(cwd.file("sim.ngp.txt"));
  ASSERT_EQ(ngp.substr(0, 1), " ");
  WriteFile(cwd.file("fit.ngp.txt"), "g0" + ngp);
  std::vector<std::string> patterns;
  for (const std::string& line : Lines(ReadFile(cwd.file("sim.wp.txt")))) {
    std::string s;
    for (char ch : line)
      if (ch != ' ') s += ch;
    patterns.push_back(s);
  }
  std::vector<unsigned> counts;
  for (const std::string& t : Split(Lines(ngp).at(0).substr(1), ' '))
    if (!t.empty()) counts.push_back(strtoul(t.c_str(), nullptr, 10));
  ASSERT_EQ(patterns.size(), counts.size());
  ASSERT_LE(patterns.size(), 8u);

  // The fit: p0, theta, eta, nu and the branch above A fixed at their true values.
  auto fit = BaseLines("tree.phyl", "sim.wp.txt", "fit.ngp.txt");
  fit[23] = "p0: fix 0.4";
  fit[24] = "theta: fix 0.5";
  fit[25] = "phi: mix 1 0.1 %";
  fit[26] = "eta: fix 1.5";
  fit[27] = "xi: mix 1 0.3 %";
  fit[28] = "nu: fix 0";
  fit[37] = "likelihood tolerance: 1e-12";
  fit[38] = "parameter tolerance: 1e-9";
  fit[40] = "maximum # iterations: 3000";
  WriteFile(cwd.file("fit.txt"), Render(fit, true));
  r = RunProgram({sim, "fit.txt"}, cwd.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string report = ReadFile(cwd.file("fit.output.txt"));
  EXPECT_LT(ReportIterations(report), 3000u);  // converged, not stopped by the limit
  std::map<std::string, ReportParam> params = ReportParams(report);
  Model3 est = truth;
  for (int x = 2; x < 5; ++x) {
    ASSERT_TRUE(params["phi"].estimated[x]) << x;
    est.phi[x] = atof(params["phi"].values[x].c_str());
    est.xi[x] = atof(params["xi"].values[x].c_str());
  }

  // Log likelihood as a function of the branch probabilities of a, b and c:
  // v = (R_a, R_b, R_c, G_a, G_b, G_c); only the gain category of rate 1 has weight.
  auto logLik = [&](const std::vector<double>& v) {
    std::vector<std::vector<double>> G, R;
    truth.Branches(0, G, R);
    for (int i = 0; i < 3; ++i) R[1][2 + i] = v[i], G[1][2 + i] = v[3 + i];
    double ll = 0;
    for (size_t i = 0; i < patterns.size(); ++i)
      if (counts[i]) ll += counts[i] * log(Enumerate(patterns[i], truth.p0, {0.0, 1.0}, G, R).S);
    return ll;
  };
  auto branchProbs = [](const Model3& m) {
    std::vector<std::vector<double>> G, R;
    m.Branches(0, G, R);
    return std::vector<double>{R[1][2], R[1][3], R[1][4], G[1][2], G[1][3], G[1][4]};
  };
  std::vector<double> vTrue = branchProbs(truth), vEst = branchProbs(est);
  double llEst = logLik(vEst);
  EXPECT_NEAR(ReportLogLikelihood(report), llEst, 2e-3);
  EXPECT_GE(llEst, logLik(vTrue) - 1e-6);

  // Observed information by central differences, its inverse the covariance.
  const size_t n = 6;
  const double h = 1e-4;
  std::vector<std::vector<double>> info(n, std::vector<double>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      auto at = [&](double di, double dj) {
        std::vector<double> v = vEst;
        v[i] += di;
        v[j] += dj;
        return logLik(v);
      };
      info[i][j] = -(at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h);
    }
  std::vector<std::vector<double>> cov = Inverse(info);
  const char* const names[] = {"R(a)", "R(b)", "R(c)", "G(a)", "G(b)", "G(c)"};
  for (size_t i = 0; i < n; ++i) {
    ASSERT_GT(cov[i][i], 0) << names[i];
    double se = sqrt(cov[i][i]);
    EXPECT_LT(se, 0.02) << names[i];
    EXPECT_LT(fabs(vEst[i] - vTrue[i]), 4 * se)
        << names[i] << ": estimate " << vEst[i] << ", true " << vTrue[i] << ", standard error " << se;
  }
}

// ---------------------------------------------------------------------------
// Exit statuses and the marker file: each case sets up the working directory,
// then runs the program there; the marker exists exactly after status 0.
TEST(EndToEnd, ExitStatusesAndMarker) {
  struct Case {
    const char* name;
    const char* control;  // path of the control file, relative to the working directory
    // edits of the 52-line layout; "tree" etc. stand for the shipped files below
    std::vector<std::pair<unsigned, std::string>> edits;
    std::vector<std::string> blocked;  // paths made into directories before the run
    int status;
    std::string err;       // exact standard error, or a prefix when it ends in "*"
    std::string out;       // a text standard output must contain
    std::string produced;  // an output file that must exist ("" for none)
    std::string absent;    // an output file that must not exist
  };
  const std::string E = "Error:Tamsel:ReadInput: ";
  const std::string W = "Warning:Tamsel:ReadInput: The file ";
  std::vector<std::pair<unsigned, std::string>> sim = {{3, "tree: rand"},
                                                       {24, "p0: fix 0.4"},
                                                       {27, "eta: fix 1 1"},
                                                       {29, "nu: fix 0.3"},
                                                       {8, "source: sim"},
                                                       {12, "track numbers of present characters: on"},
                                                       {42, "ancestral reconstruction: detailed"}};
  const Case cases[] = {
      {"success", "job.txt", {}, {}, 0, "", "writing output file\n", "job.output.txt", ""},
      {"outputs beside a control file in a subdirectory", "sub/job.txt", {}, {}, 0,
       "", "", "sub/job.output.txt", "sub/done.txt"},
      {"missing control file", "none.txt", {}, {}, 1, "Error:Tamsel:Main: The input file none.txt cannot be found\n",
       "", "", "none.output.txt"},
      {"refused control file", "job.txt", {{2, "time units: years"}}, {}, 1,
       E + "years. Unrecognized keyword in phylogenetic tree -> time units\n", "", "", "job.history.likelihood.txt"},
      {"missing tree file", "job.txt", {{3, "tree: gone.phyl phyl"}}, {}, 1,
       E + "the phylogenetic tree 'gone.phyl' cannot be found\n", "", "", "job.history.likelihood.txt"},
      {"tree file that cannot be read", "job.txt", {{3, "tree: treedir phyl"}}, {"treedir"}, 1,
       E + "the phylogenetic tree 'treedir'*", "",
       "", "job.history.likelihood.txt"},
      {"missing pattern file", "job.txt", {{8, "source: pat gone.wp.txt genes.ngp.txt"}}, {}, 1,
       E + "Pattern file 'gone.wp.txt' cannot be opened\n", "", "", "job.history.likelihood.txt"},
      {"missing pattern counts file", "job.txt", {{8, "source: pat genes.wp.txt gone.ngp.txt"}}, {}, 1,
       E + "Pattern counts file 'gone.ngp.txt' cannot be opened\n", "", "", "job.history.likelihood.txt"},
      {"pattern file that cannot be read", "job.txt", {{8, "source: pat wpdir genes.ngp.txt"}}, {"wpdir"}, 1,
       E + "pattern file 'wpdir'*", "", "", "job.history.likelihood.txt"},
      {"a later history file cannot be opened", "job.txt", {}, {"job.history.xi.txt"}, 1,
       "Error:Tamsel:EM:Run: The file job.history.xi.txt cannot be opened\n", "", "job.history.eta.txt",
       "job.output.txt"},
      {"last history file cannot be opened", "job.txt", {}, {"job.history.glambda.txt"}, 1,
       "Error:Tamsel:EM:Run: The file job.history.glambda.txt cannot be opened\n", "", "job.history.llambda.txt",
       "job.output.txt"},
      {"history file of a project in a subdirectory", "sub/job.txt", {},
       {"sub/job.history.likelihood.txt"}, 1,
       "Error:Tamsel:EM:Run: The file sub/job.history.likelihood.txt cannot be opened\n", "", "", "sub/job.output.txt"},
      {"report cannot be opened", "job.txt", {}, {"job.output.txt"}, 0, "",
       "Warning:Tamsel:WriteOutput: The file job.output.txt cannot be opened\n", "job.history.likelihood.txt", ""},
      {"track file cannot be opened", "job.txt", sim, {"job.track.txt"}, 1,
       "Tamsel:EvolModel:Simulate: The file 'job.track.txt' cannot be opened\n", "   running the simulation ...\n",
       "job_truemodel.m", "job.wp.txt"},
      {"random tree file cannot be written", "job.txt", sim, {"job.phyl"}, 0,
       W + "job.phyl cannot be opened for writting\n", "", "job.output.txt", ""},
      {"true model cannot be written", "job.txt", sim, {"job_truemodel.m"}, 0,
       W + "job_truemodel.m cannot be opened for writting\n", "", "job.track.txt", ""},
      {"pattern file cannot be written", "job.txt", sim, {"job.wp.txt"}, 0,
       W + "job.wp.txt cannot be opened for writting\n", "", "job.output.txt", "job.ngp.txt"},
      {"pattern counts file cannot be written", "job.txt", sim, {"job.ngp.txt"}, 0,
       W + "job.ngp.txt cannot be opened for writting\n", "", "job.wp.txt", ""},
      {"detailed file cannot be opened", "job.txt", sim, {"job.ar.txt"}, 0, "",
       "Warning:Tamsel:WriteOutput: The file job.ar.txt cannot be opened\n", "job.output.txt", ""},
  };
  for (const Program& p : Programs()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      TempDir cwd;
      mkdir(cwd.file("sub").c_str(), 0755);
      WriteFile(cwd.file("tree.phyl"), NamedTree3());
      WriteFile(cwd.file("genes.wp.txt"), tamsel_app_test::PatternFile3());
      WriteFile(cwd.file("genes.ngp.txt"), tamsel_app_test::CountsFile(2));
      auto lines = BaseLines();
      lines[3] = "number of leaves: 5";
      lines[8] = "number of genes: 2";
      lines[9] = "number of sites: rand 20";
      lines[40] = "maximum # iterations: 3";
      for (const auto& e : c.edits) lines[e.first - 1] = e.second;
      if (std::string(c.control) != "none.txt") WriteFile(cwd.file(c.control), Render(lines, p.unseeded));
      for (const std::string& b : c.blocked) mkdir(cwd.file(b).c_str(), 0755);
      auto r = RunProgram({p.path, c.control}, cwd.path());
      EXPECT_EQ(r.status, c.status) << r.err;
      if (!c.err.empty() && c.err.back() == '*')
        EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << r.err;
      else
        EXPECT_EQ(r.err, c.err);
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
      EXPECT_EQ(FileExists(cwd.file("done.txt")), c.status == 0);
      if (c.status == 0) {
        EXPECT_EQ(ReadFile(cwd.file("done.txt")), "");
      }
      if (!c.produced.empty()) {
        EXPECT_TRUE(FileExists(cwd.file(c.produced))) << c.produced;
      }
      if (!c.absent.empty()) {
        EXPECT_FALSE(FileExists(cwd.file(c.absent))) << c.absent;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Fits whose expected complete-data objective of eta does not depend on eta
// (every branch that carries expected counts has xi = 0, or no branch has
// any): the eta step must keep eta, and the run must end normally with
// finite estimates.
TEST(EndToEnd, FlatEtaObjectiveKeepsEta) {
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, std::string>> edits;
  } cases[] = {
      {"xi fixed at 0 on every branch", {{28, "xi: con 0"}}},
      {"p0 fixed at 0: the Dollo start leaves xi 0 wherever counts are", {{24, "p0: fix 0"}}},
  };
  for (const Program& p : Programs()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(p.path + ": " + c.name);
      TempDir cwd;
      WriteFile(cwd.file("tree.phyl"), NamedTree3());
      WriteFile(cwd.file("d.wp.txt"), "0 0 0\n1 1 0\n0 1 1\n1 1 1\n");
      WriteFile(cwd.file("d.ngp.txt"), "g0 3 4 5 6\n");
      auto lines = BaseLines("tree.phyl", "d.wp.txt", "d.ngp.txt");
      lines[28] = "nu: fix 0.3";
      for (const auto& e : c.edits) lines[e.first - 1] = e.second;
      WriteFile(cwd.file("flat.txt"), Render(lines, p.unseeded));
      auto r = RunProgram({p.path, "flat.txt"}, cwd.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(FileExists(cwd.file("done.txt")));
      std::string report = ReadFile(cwd.file("flat.output.txt"));
      std::string estimated = Section(report, "Estimated parameters");
      EXPECT_NE(estimated.find("eta ["), std::string::npos) << report;
      EXPECT_EQ(estimated.find("nan"), std::string::npos) << estimated;
      EXPECT_EQ(estimated.find("inf"), std::string::npos) << estimated;
      EXPECT_TRUE(std::isfinite(ReportLogLikelihood(report))) << report;
    }
  }
}

// ---------------------------------------------------------------------------
// A fit of simulated data with random starts and an estimated shape, used by
// the two tests below.
std::vector<std::string> RepeatLines() {
  auto lines = BaseLines();
  lines[2] = "tree: rand";
  lines[3] = "number of leaves: 6";
  lines[4] = "total time span: 700";
  lines[7] = "source: sim";
  lines[8] = "number of genes: 2";
  lines[9] = "number of sites: rand 200";
  lines[10] = "fraction of unknowns: 0.05";
  lines[11] = "track numbers of present characters: on";
  lines[12] = "filter unknowns: ukf 0.5";
  lines[13] = "p0: 0.4";
  lines[23] = "p0: fix rand";
  lines[25] = "phi: mix 3 0.2 %";
  lines[28] = "nu: fix 0.25";
  lines[31] = "l-lambda: fix 1.5";
  lines[32] = "g-lambda: est";
  lines[35] = "# categories (loss distribution): 2";
  lines[36] = "# categories (gain distribution): 3";
  lines[37] = "likelihood tolerance: 1e-10";
  lines[38] = "parameter tolerance: 1e-7";
  lines[40] = "maximum # iterations: 60";
  lines[41] = "ancestral reconstruction: detailed";
  return lines;
}

// All numbers of the report's parameter sections and the log likelihood.
std::vector<double> ReportNumbers(const std::string& report) {
  std::vector<double> numbers;
  std::map<std::string, ReportParam> params = ReportParams(report);
  for (const auto& p : params)
    for (const auto& v : p.second.values) numbers.push_back(v.second == "inf" ? 0 : atof(v.second.c_str()));
  numbers.push_back(ReportLogLikelihood(report));
  return numbers;
}

#if TAMSEL_HAVE_32
// The 32-bit and 64-bit unseeded programs draw the same random tree and data
// from one control file, and their fits agree to a relative 1e-4 (their math
// libraries differ in the last bits).
TEST(EndToEnd, BothWidthsAgree) {
  TempDir wide, narrow;
  std::string control = Render(RepeatLines(), true);
  WriteFile(wide.file("job.txt"), control);
  WriteFile(narrow.file("job.txt"), control);
  auto r64 = RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel-unseeded", "job.txt"}, wide.path());
  auto r32 = RunProgram({std::string(TAMSEL_BIN_DIR) + "/tamsel-i386-unseeded", "job.txt"}, narrow.path());
  ASSERT_EQ(r64.status, 0) << r64.err;
  ASSERT_EQ(r32.status, 0) << r32.err;
  for (const char* s : {".phyl", "_truemodel.m", ".wp.txt", ".ngp.txt", ".track.txt"})
    EXPECT_EQ(ReadFile(wide.file(std::string("job") + s)), ReadFile(narrow.file(std::string("job") + s))) << s;
  std::string o64 = ReadFile(wide.file("job.output.txt")), o32 = ReadFile(narrow.file("job.output.txt"));
  std::vector<double> a = ReportNumbers(o64), b = ReportNumbers(o32);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 20u);
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_LE(fabs(a[i] - b[i]), 1e-4 * std::max(fabs(a[i]), fabs(b[i])) + 1e-7)
        << "value " << i << ": " << a[i] << " vs " << b[i];
  // The reconstruction agrees as well, to the printed digits' scale.
  std::vector<Counts> ra = ReportReconstruction(o64), rb = ReportReconstruction(o32);
  ASSERT_EQ(ra.size(), rb.size());
  for (size_t x = 0; x < ra.size(); ++x) {
    EXPECT_NEAR(ra[x].present, rb[x].present, 0.011 + 1e-4 * ra[x].present) << x;
    EXPECT_EQ(ra[x].dPresent, rb[x].dPresent) << x;
    EXPECT_EQ(ra[x].dLosses, rb[x].dLosses) << x;
  }
}
#endif

// Two runs of an unseeded program on one control file repeat every draw:
// the random tree, the true values (a "fix rand" p0, drawn shapes, a "mix"
// line), the data, the track file, the random starts and so the whole fit.
TEST(EndToEnd, UnseededRunsRepeatWholeFit) {
  std::vector<std::string> programs = {std::string(TAMSEL_BIN_DIR) + "/tamsel-unseeded"};
#if TAMSEL_HAVE_32
  programs.push_back(std::string(TAMSEL_BIN_DIR) + "/tamsel-i386-unseeded");
#endif
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    TempDir first, second;
    std::string control = Render(RepeatLines(), true);
    WriteFile(first.file("job.txt"), control);
    WriteFile(second.file("job.txt"), control);
    ASSERT_EQ(RunProgram({program, "job.txt"}, first.path()).status, 0);
    ASSERT_EQ(RunProgram({program, "job.txt"}, second.path()).status, 0);
    std::vector<std::string> suffixes = {".phyl", "_truemodel.m", ".wp.txt", ".ngp.txt", ".track.txt", ".ar.txt"};
    for (const char* h : kHistory) suffixes.push_back(std::string(".history.") + h + ".txt");
    for (const std::string& s : suffixes) {
      std::string a = ReadFile(first.file("job" + s));
      EXPECT_FALSE(a.empty()) << s;
      EXPECT_EQ(a, ReadFile(second.file("job" + s))) << s;
    }
    std::string o1 = ReadFile(first.file("job.output.txt")), o2 = ReadFile(second.file("job.output.txt"));
    ASSERT_NE(o1.find("total number of iterations"), std::string::npos);
    EXPECT_EQ(o1.substr(o1.find("total number of iterations")), o2.substr(o2.find("total number of iterations")));
  }
}
