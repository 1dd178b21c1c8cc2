// Positional reader of the control file.  Every line is found by its position
// alone: headings are skipped, labelled lines are matched against their label
// and converted in the manner of formatted input, token lines are cut at
// blanks, commas, tabs and newlines.  Lines a run does not convert are still
// read, so every line keeps its place whatever the settings.
//
// Layout: 52 positional lines; in the unseeded programs (TAMSEL_UNSEEDED) the
// two minimal-shape lines are one, so the file has 51.  The file is read
// section by section, one function each over the state they share (Reader):
// the tree, the alignment data with the draw parameters, the model
// parameters with the simulation block, the control parameters and the
// initialisation.
#include "app/stdafx.h"

#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/ReadInput.h"
#include "app/TextInput.h"
#include "tree/PhylTree.h"
#include "data/Alignment.h"
#include "em/EM.h"

namespace {

const char* const kErr = "Error:Tamsel:ReadInput: ";

// Capacity of the file-name fields of the tree and the alignment.
const size_t kNameField = 4096;

// Uniform variate of the programs: rand() times the double nearest 1/2147483647.
double Uniform() { return rand() * 4.656612875245797e-10; }

// Keyword rule: the first n characters of the word equal those of the keyword.
bool Kw(const std::string& word, const char* keyword, size_t n) {
  return strncmp(word.c_str(), keyword, n) == 0;
}

// Whole-token comparison: the entire token must equal the keyword.  A
// carriage return is part of its token, so "inf" followed by one is not "inf".
bool Whole(const std::string& token, const char* keyword) { return token == keyword; }

bool IsEnd(const std::string& token) { return !token.empty() && token[0] == '%'; }

void Unrecognized(const std::string& word, const char* item) {
  fprintf(stderr, "%s%s. Unrecognized keyword in ", kErr, word.c_str());
  fputs(item, stderr);
}

void Error2(const char* first, const char* second) {
  fputs(kErr, stderr);
  fputs(first, stderr);
  fputs(second, stderr);
}

// Integers are read as the C library of the 32-bit programs reads them, so
// that a file reads the same in both widths: a decimal integer as strtoll
// reads it, then an int (atoi, "%d") saturated at the range of int, an
// unsigned ("%u", strtoul) saturated at 4294967295 and a negative value taken
// modulo 2^32 while its magnitude fits.  Every value inside the range reads
// as the conversion itself gives it.
int IntOf(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v; }

unsigned UnsignedOf(long long v) {
  if (v >= 0) return v > 4294967295LL ? 4294967295u : (unsigned)v;
  const unsigned long long magnitude = 0ULL - (unsigned long long)v;
  return magnitude > 4294967295ULL ? 4294967295u : (unsigned)(0ULL - magnitude);
}

// atoi with the saturation above.
int ReadInt(const std::string& token) { return IntOf(strtoll(token.c_str(), nullptr, 10)); }

// Copies a name into a fixed field of kNameField characters; refuses a name
// that does not fit.
bool StoreName(char* field, const std::string& name) {
  if (name.size() >= kNameField) {
    fprintf(stderr, "%sThe file name '%s' is longer than %u characters\n", kErr, name.c_str(),
            (unsigned)(kNameField - 1));
    return false;
  }
  memcpy(field, name.c_str(), name.size() + 1);
  return true;
}

// Bytes the run holds per node of a tree and per gene of a simulation before
// the fit: the tree's lists and its 256-character name, the model's values and
// flags and the simulation's counters per node; the sites number, the model's
// values and flags and the gene record with its first block of entries per
// gene.  Rounded up, so that the estimate is never below what is allocated.
const double kBytesPerNode = 512;
const double kBytesPerGene = 512;

// The memory a run may count on: the computer's physical memory, the process's
// address-space limit, and at most three quarters of the address space.
double UsableMemory() {
  double usable = (double)SIZE_MAX * 0.75;
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0 && (double)pages * (double)pageSize < usable)
    usable = (double)pages * (double)pageSize;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && (double)limit.rlim_cur < usable)
    usable = (double)limit.rlim_cur;
  return usable;
}

// Values the model reads as probabilities (p0, phi, xi, nu) lie in [0, 1];
// rates and shapes (theta, eta, l-lambda, g-lambda) are not negative.  A value
// outside, or one that is not a number, would make the likelihoods of the fit
// meaningless without any sign of it.
bool InDomain(double v, bool probability) { return probability ? (v >= 0 && v <= 1) : v >= 0; }

bool CheckValue(double v, bool probability, const char* item) {
  if (InDomain(v, probability)) return true;
  Error2(probability ? "A value outside 0 to 1 in " : "A negative value or one that is not a number in ", item);
  return false;
}

// A fixed shape is a mean-1 gamma shape: a negative one has no distribution.
// A shape that is not a number counts as one that is not 0 (rate variation);
// whatever it then makes of the categories and the likelihood is for the run
// to find.
bool CheckShape(double v, const char* item) {
  if (!(v < 0)) return true;
  Error2("A negative value in ", item);
  return false;
}

// The first of the vector's elements outside its domain, the root's excepted
// for a per-node parameter; K when there is none.
unsigned FirstOutside(const double* values, unsigned K, bool probability, bool perNode) {
  unsigned k = perNode ? 1 : 0;
  while (k < K && InDomain(values[k], probability)) ++k;
  return k;
}

// A value drawn from a draw parameter greater than one (the lower bound of p0
// and nu, the parent weight of phi and xi) may lie outside 0 to 1.  Such a
// value is refused where it becomes a fixed value of the fit ("fix rand");
// the true value of an estimated parameter of a simulation stands as drawn,
// since the simulation's comparisons are defined for any value and the fit
// starts from its own initialisation.
bool CheckDrawn(const double* values, unsigned K, bool perNode, const char* item) {
  if (FirstOutside(values, K, true, perNode) == K) return true;
  Error2("A draw parameter greater than one gives a value outside 0 to 1 in ", item);
  return false;
}

bool CheckVector(const double* values, unsigned K, bool probability, bool perNode, const char* item) {
  unsigned k = FirstOutside(values, K, probability, perNode);
  return k == K || CheckValue(values[k], probability, item);
}

// The deleter of the simulation's sites array on every way out of the reader.
struct SitesArray {
  unsigned* sites = nullptr;
  ~SitesArray() { delete[] sites; }
};

class ControlReader {
 public:
  ControlReader(FILE* control) : file(control), lineNo(0) { line[0] = 0; }

  // Reads the next positional line.
  bool Next() {
    ++lineNo;
    return ReadLine(false);
  }

  // Reads a continuation line of the list that began on the current line.
  bool NextContinuation() { return ReadLine(true); }

  // A heading: read and discarded.
  bool Skip() { return Next(); }

  // A labelled line: fmt is the label with its conversions, shown as
  // `display` in the message when the line does not match or lacks its value.
  // need is the number of conversions that must succeed.
  template <typename... Args>
  bool Labelled(const char* display, int need, const char* fmt, Args... args) {
    int got = sscanf(line, fmt, args...);
    if (got < need) {
      fprintf(stderr, "%sLine %u of the control file does not read '%s'\n", kErr, lineNo, display);
      return false;
    }
    converted = got;
    return true;
  }

  // Cuts the current line into tokens.
  void Tokenize() {
    tokens.clear();
    const char* p = line;
    const char* end = line + strlen(line);
    const char* token;
    size_t length;
    while (NextToken(p, end, token, length)) tokens.emplace_back(token, length);
  }

  bool Has(size_t i) const { return i < tokens.size(); }
  std::string Tok(size_t i) const { return i < tokens.size() ? tokens[i] : std::string(); }

  // Value list of K elements starting at token `first` of the current line
  // (Kw line), ten values per line.  Stores value i into values[i], only where
  // flags[i] is set when flags is given.
  bool ValueList(size_t first, unsigned K, double* values, const bool* flags, const char* item) {
    size_t pos = first;
    if (!Has(pos) || IsEnd(tokens[pos])) {
      Error2("Numerical input is expected after ", item);
      return false;
    }
    for (unsigned i = 0; i < K; ++i) {
      if (i > 0) {
        if (i % 10 == 0) {
          if (!NextContinuation()) return false;
          Tokenize();
          pos = 0;
        }
        if (!Has(pos) || IsEnd(tokens[pos])) {
          Error2("Not enough values in ", item);
          return false;
        }
      }
      double v = atof(tokens[pos].c_str());
      if (flags == nullptr || flags[i]) values[i] = v;
      ++pos;
    }
    return true;
  }

  // Pair list "index value ... %" starting at token `first`; each pair fixes
  // its element (flag cleared) with the value.  Pairs run on over
  // continuation lines; the list ends at an end token in an index position.
  bool PairList(size_t first, unsigned K, double* values, bool* flags, const char* item) {
    size_t pos = first;
    if (!Has(pos)) {
      Error2("A numerical value is expected after ", item);
      return false;
    }
    for (;;) {
      if (!Has(pos)) {
        if (!NextContinuation()) return false;
        Tokenize();
        pos = 0;
        if (!Has(pos)) {
          fprintf(stderr, "%sAn empty line interrupts the list of line %u in ", kErr, lineNo);
          fputs(item, stderr);
          return false;
        }
      }
      if (IsEnd(tokens[pos])) return true;
      const std::string& indexToken = tokens[pos];
      if (!Has(pos + 1) || IsEnd(tokens[pos + 1])) {
        Error2("Uncomplete pair found in ", item);
        return false;
      }
      int index = ReadInt(indexToken);
      if (index < 0 || (unsigned)index >= K) {
        fprintf(stderr, "%sIndex %s is outside 0 to %u in ", kErr, indexToken.c_str(), K - 1);
        fputs(item, stderr);
        return false;
      }
      flags[index] = false;
      values[index] = atof(tokens[pos + 1].c_str());
      pos += 2;
    }
  }

  FILE* file;
  unsigned lineNo;
  char line[kBoundedLineBuffer];
  std::vector<std::string> tokens;
  int converted = 0;

 private:
  // One bounded read of at most 2046 characters, the newline included.
  bool ReadLine(bool continuation) {
    switch (ReadBoundedLine(file, line)) {
      case kLineRead:
        return true;
      case kLineEnd:
        if (continuation)
          fprintf(stderr, "%sThe control file ends inside the list of line %u\n", kErr, lineNo);
        else
          fprintf(stderr, "%sThe control file ends before line %u\n", kErr, lineNo);
        return false;
      case kLineTooLong:
        if (continuation)
          fprintf(stderr, "%sA continuation line of line %u of the control file is longer than 2045 characters\n",
                  kErr, lineNo);
        else
          fprintf(stderr, "%sLine %u of the control file is longer than 2045 characters\n", kErr, lineNo);
        return false;
      case kLineNul:
        if (continuation)
          fprintf(stderr, "%sA continuation line of line %u of the control file holds a NUL byte\n", kErr,
                  lineNo);
        else
          fprintf(stderr, "%sLine %u of the control file holds a NUL byte\n", kErr, lineNo);
        return false;
      case kLineError:
        break;
    }
    if (continuation)
      fprintf(stderr, "%sThe control file cannot be read inside the list of line %u: %s\n", kErr, lineNo,
              strerror(errno));
    else
      fprintf(stderr, "%sThe control file cannot be read at line %u: %s\n", kErr, lineNo, strerror(errno));
    return false;
  }
};

// Indices of the draw parameters (lines 14 to 21), in the order of the lines.
enum DrawParameter { kDrawP0, kDrawTheta, kDrawPhi, kDrawEta, kDrawXi, kDrawNu, kDrawLLambda, kDrawGLambda };

// What the sections of the control file share while it is read, each field
// set by the line its comment names.
struct Reader {
  Reader(PhylTree& t, Alignment& a, EM& e, FILE* control, char* projectName)
      : r(control),
        tree(t),
        alignment(a),
        engine(e),
        model(e.model),
        status(e.status),
        init(e.init),
        project(projectName),
        proj(projectName) {}

  ControlReader r;
  PhylTree& tree;
  Alignment& alignment;
  EM& engine;
  EvolModel& model;
  ParameterStatus& status;
  ParameterInit& init;
  char* project;           // handed to the simulation
  const std::string proj;  // the project name, for file names
  char word[256];          // scratch of the "%255s" conversions
  bool millions = false;   // line 2: time unit M
  bool randomTree = false;  // line 3
  bool simulated = true;    // line 8
  unsigned G = 0;           // line 9, or the genes of the counts file
  SitesArray sites;         // line 10
  double unknownFraction = 0;  // line 11
  bool track = false;          // line 12
  double draw[8] = {};         // lines 14 to 21
  double gLambdaDrawBound = 0;  // lower bound of the reader's draws of g-lambda (lines 30, 31)
};

// ---------------------------------------------------------------------------
// Lines 1 to 5: the phylogenetic tree.

bool ReadTreeSection(Reader& s) {
  ControlReader& r = s.r;
  PhylTree& tree = s.tree;

  // Line 1: heading.
  if (!r.Skip()) return false;

  // Line 2: time units.
  if (!r.Next()) return false;
  if (!r.Labelled("time units: <M or B>", 1, "time units: %255s", s.word)) return false;
  if (s.word[0] == 'M') {
    s.millions = true;
  } else if (s.word[0] == 'B') {
    s.millions = false;
  } else {
    Unrecognized(s.word, "phylogenetic tree -> time units\n");
    return false;
  }

  // Line 3: tree source and format.
  if (!r.Next()) return false;
  r.Tokenize();
  if (!r.Has(1)) {
    fprintf(stderr, "%sLine 3 of the control file names no tree: 'rand' or a tree file is expected\n", kErr);
    return false;
  }
  if (Kw(r.Tok(1), "rand", 4)) {
    s.randomTree = true;
    if (!StoreName(tree.topology, s.proj + ".phyl")) return false;
  } else {
    std::string treePath = r.Tok(1);
    if (!StoreName(tree.topology, treePath)) return false;
    FILE* treeFile = fopen(treePath.c_str(), "r");
    if (treeFile == nullptr) {
      fprintf(stderr, "%sthe phylogenetic tree '%s' cannot be found\n", kErr, treePath.c_str());
      return false;
    }
    std::string format = r.Tok(2);
    if (Kw(format, "phyl", 4)) {
      std::string why;
      bool ok = tree.ReadPhylChecked(treeFile, &why);
      const bool readError = ferror(treeFile) != 0;
      fclose(treeFile);
      if (!ok) {
        fprintf(stderr, readError ? "%sthe phylogenetic tree '%s': %s\n"
                                  : "%sthe phylogenetic tree '%s' is not a valid phyl file: %s\n",
                kErr, treePath.c_str(), why.c_str());
        return false;
      }
    } else if (Kw(format, "newi", 4)) {
      tree.ReadNewick(treeFile);
      fclose(treeFile);
      // The newick reader builds no tree, and nothing can be fitted without one.
      fprintf(stderr, "%sthe tree format 'newi' builds no tree; a run needs a tree in the phyl format\n", kErr);
      return false;
    } else {
      fclose(treeFile);
      fprintf(stderr, "%sunrecognized phylogenetic tree format\n", kErr);
      return false;
    }
  }

  // Lines 4 and 5: size and span of a random tree.
  unsigned leaves = 0;
  long long wide;
  if (!r.Next()) return false;
  if (s.randomTree) {
    if (!r.Labelled("number of leaves: <number>", 1, "number of leaves: %lld", &wide)) return false;
    leaves = UnsignedOf(wide);
    if (leaves < 2) {
      Error2("A random tree needs at least two leaves ", "in phylogenetic tree -> number of leaves\n");
      return false;
    }
    // A size the computer cannot hold ends here with a message rather than
    // in a failed allocation.
    if (leaves > 0x7fffffffu || (2.0 * leaves - 1) * kBytesPerNode > UsableMemory()) {
      fprintf(stderr, "%sA random tree of %u leaves needs more memory than this computer has ", kErr, leaves);
      fputs("in phylogenetic tree -> number of leaves\n", stderr);
      return false;
    }
  }
  if (!r.Next()) return false;
  if (s.randomTree) {
    double span = 0;
    if (!r.Labelled("total time span: <number>", 1, "total time span: %lg", &span)) return false;
    // A span of 0 gives branches of length 0; a negative one, or one that is
    // not finite, would give branch lengths no tree file can have.
    if (!(span >= 0) || !std::isfinite(span)) {
      Error2("The time span must be a finite number not below 0 ", "in phylogenetic tree -> total time span\n");
      return false;
    }
    if (s.millions) span = span * 0.001;
    tree.BuildTree(leaves, span);
    FILE* phyl = fopen(tree.topology, "w");
    if (phyl != nullptr) {
      tree.WriteToPhyl(phyl);
      fclose(phyl);
    } else {
      fprintf(stderr, "Warning:Tamsel:ReadInput: The file %s cannot be opened for writting\n", tree.topology);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Lines 6 to 21: the alignment data, then the draw parameters.

// Line 10: the numbers of sites of the G simulated genes.
bool ReadSimulatedSites(Reader& s) {
  ControlReader& r = s.r;
  const unsigned G = s.G;
  r.Tokenize();
  std::string mode = r.Tok(3);
  if (Kw(mode, "rand", 4)) {
    if (!r.Has(4)) {
      Error2("The mean number of sites is missing ", "in alignment data -> number of sites: rand\n");
      return false;
    }
    int m = ReadInt(r.Tok(4));
    if (m < 0) m = 5000;
    if (m == 0) {
      Error2("The mean number of sites must not be 0 ", "in alignment data -> number of sites: rand\n");
      return false;
    }
    s.sites.sites = TryNewArray<unsigned>(G);
    if (s.sites.sites == nullptr) {
      Error2("No memory for the numbers of sites ", "in alignment data -> number of sites\n");
      return false;
    }
    // 2m as an exact whole number: in 64 bits it cannot overflow.
    double twoM = (double)(2 * (long long)m);
    for (unsigned g = 0; g < G; ++g) {
      double n;
      do {
        n = ceil(Uniform() * twoM);
      } while (n == 0);
      s.sites.sites[g] = (unsigned)n;
    }
  } else if (Kw(mode, "fixed", 5)) {
    s.sites.sites = TryNewArray<unsigned>(G);
    if (s.sites.sites == nullptr) {
      Error2("No memory for the numbers of sites ", "in alignment data -> number of sites\n");
      return false;
    }
    for (unsigned g = 0; g < G; ++g) {
      if (!r.Has(4 + (size_t)g)) {
        Error2("Not enough numbers of sites ", "in alignment data -> number of sites: fixed\n");
        return false;
      }
      int n = ReadInt(r.Tok(4 + (size_t)g));
      if (n < 0) {
        Error2("Negative number of sites ", "in alignment data -> number of sites: fixed\n");
        return false;
      }
      s.sites.sites[g] = (unsigned)n;
    }
  } else {
    Unrecognized(mode, " alignment data -> number of sites\n");
    return false;
  }
  return true;
}

// The two pattern files named on line 8.
bool ReadPatternFiles(Reader& s) {
  Alignment& alignment = s.alignment;
  FILE* wp = fopen(alignment.wpFileName, "r");
  if (wp == nullptr) {
    fprintf(stderr, "%sPattern file '%s' cannot be opened\n", kErr, alignment.wpFileName);
    return false;
  }
  FILE* ngp = fopen(alignment.ngpFileName, "r");
  if (ngp == nullptr) {
    fclose(wp);
    fprintf(stderr, "%sPattern counts file '%s' cannot be opened\n", kErr, alignment.ngpFileName);
    return false;
  }
  std::string why;
  bool ok = alignment.ReadWpNgpChecked(wp, ngp, s.tree.noLeaves, &why);
  fclose(wp);
  fclose(ngp);
  if (!ok) {
    fprintf(stderr, "%s%s\n", kErr, why.c_str());
    return false;
  }
  s.G = alignment.noGenes;
  if (s.G == 0) {
    fprintf(stderr, "%sThe pattern counts file '%s' holds no gene\n", kErr, alignment.ngpFileName);
    return false;
  }
  return true;
}

bool ReadDataSection(Reader& s) {
  ControlReader& r = s.r;
  Alignment& alignment = s.alignment;

  // Lines 6 and 7: headings.
  if (!r.Skip() || !r.Skip()) return false;

  // Line 8: data source.
  if (!r.Next()) return false;
  r.Tokenize();
  if (Kw(r.Tok(1), "sim", 3)) {
    s.simulated = true;
    if (!StoreName(alignment.wpFileName, s.proj + ".wp.txt")) return false;
    if (!StoreName(alignment.ngpFileName, s.proj + ".ngp.txt")) return false;
  } else if (Kw(r.Tok(1), "pat", 3)) {
    s.simulated = false;
    if (!r.Has(2)) {
      Error2("The pattern file is missing ", "in alignment data -> source\n");
      return false;
    }
    if (!r.Has(3)) {
      Error2("The pattern counts file is missing ", "in alignment data -> source\n");
      return false;
    }
    if (!StoreName(alignment.wpFileName, r.Tok(2))) return false;
    if (!StoreName(alignment.ngpFileName, r.Tok(3))) return false;
  } else {
    Unrecognized(r.Tok(1), "alignment data -> source\n");
    return false;
  }

  // Line 9: number of genes of a simulation.
  if (!r.Next()) return false;
  if (s.simulated) {
    long long wide;
    if (!r.Labelled("number of genes: <number>", 1, "number of genes: %lld", &wide)) return false;
    s.G = UnsignedOf(wide);
    if (s.G == 0) {
      Error2("A simulation needs at least one gene ", "in alignment data -> number of genes\n");
      return false;
    }
    if (s.G > 0x7fffffffu ||
        (double)s.G * kBytesPerGene + (double)s.tree.noNodes * kBytesPerNode > UsableMemory()) {
      fprintf(stderr, "%sA simulation of %u genes needs more memory than this computer has ", kErr, s.G);
      fputs("in alignment data -> number of genes\n", stderr);
      return false;
    }
  }

  // Line 10: numbers of sites of the simulated genes.
  if (!r.Next()) return false;
  if (s.simulated && !ReadSimulatedSites(s)) return false;

  // Line 11: fraction of unknowns.
  if (!r.Next()) return false;
  if (s.simulated) {
    if (!r.Labelled("fraction of unknowns: <number>", 1, "fraction of unknowns: %lg", &s.unknownFraction))
      return false;
    if (s.unknownFraction < 0) {
      Error2("Negative fraction of unknowns ", "in alignment data -> fraction of unknowns\n");
      return false;
    }
    if (s.unknownFraction > 1) {
      Error2("Fraction of unknowns is greater ", "than one in alignment data -> fraction of unknowns\n");
      return false;
    }
  }

  // Line 12: track file switch.
  if (!r.Next()) return false;
  if (s.simulated) {
    if (!r.Labelled("track numbers of present characters: <on or off>", 1,
                    "track numbers of present characters: %255s", s.word))
      return false;
    std::string w(s.word);
    if (Kw(w, "on", 2)) {
      s.track = true;
    } else if (Kw(w, "of", 2)) {
      s.track = false;
    } else {
      Unrecognized(w, " alignment data -> track numbers of present characters\n");
      return false;
    }
  }

  // Line 13: unknowns filter.
  if (!r.Next()) return false;
  r.Tokenize();
  {
    std::string filter = r.Tok(2);
    if (Kw(filter, "non", 3)) {
      alignment.ukfFilter = 0;
    } else if (Kw(filter, "ukf", 3)) {
      if (!r.Has(3)) {
        Error2("Numerical input is expected after ", "alignment data -> filter unknowns: ukf\n");
        return false;
      }
      double threshold = atof(r.Tok(3).c_str());
      if (threshold < 0) {
        Error2("Negative parameter of the UKF filter ", "in alignment data -> filter unknowns: ukf\n");
        return false;
      }
      if (threshold > 1) {
        Error2("Parameter of the UKF filter is greater ", "than one in alignment data -> filter unknowns: ukf\n");
        return false;
      }
      alignment.ukfFilter = 1;
      alignment.ukfThreshold = threshold;
    } else {
      Unrecognized(filter, " alignment data -> filter unknowns\n");
      return false;
    }
  }

  // The pattern files, for data from files.
  if (!s.simulated && !ReadPatternFiles(s)) return false;

  // Lines 14 to 21: draw parameters; a value that is not above 0 takes its default.
  // They are read whether or not anything is drawn; a draw that they would
  // make give a fixed probability outside 0 to 1 is refused where it is made.
  struct Draw {
    const char* display;
    const char* format;
    double fallback;
  };
  static const Draw draws[8] = {
      {"p0: <number>", "p0: %lg", 0.95},
      {"theta: <number>", "theta: %lg", 1.0},
      {"phi: <number>", "phi: %lg", 0.4},
      {"eta: <number>", "eta: %lg", 1.5},
      {"xi: <number>", "xi: %lg", 0.4},
      {"nu: <number>", "nu: %lg", 0.8},
      {"l-lambda: <number>", "l-lambda: %lg", 1.0},
      {"g-lambda: <number>", "g-lambda: %lg", 1.0},
  };
  for (int i = 0; i < 8; ++i) {
    if (!r.Next()) return false;
    double number = 0;
    if (!r.Labelled(draws[i].display, 1, draws[i].format, &number)) return false;
    s.draw[i] = number > 0 ? number : draws[i].fallback;
  }

  // Sizing of the model and the flags, and the limits of theta and eta.
  s.engine.allocate(s.tree.noNodes, s.G);
  s.engine.SetEtaThetaMax(s.tree);
  return true;
}

// ---------------------------------------------------------------------------
// Lines 22 to 33: the model parameters, then the simulation block.

// p0 or nu: a probability of the whole model, with its model line (24, 29)
// and its start line (45, 50).
struct ProbabilityParameter {
  const char* name;                 // "p0", "nu"
  double& value;
  bool& estimated;
  void (EvolModel::*draw)(double);  // EvolModel::DrawP0, DrawNu
  double drawParameter;
  char* method;                     // the start method in ParameterInit
  double& randomStartBound;         // the lower bound of the random start
  size_t observedLength;            // letters of "observed" and "rand" that the start line compares
  size_t randLength;
  const bool* heldAtNineTenths;     // nu: held fixed after its start at 0.9 times it (line 29)
};

ProbabilityParameter P0(Reader& s) {
  return {"p0", s.model.p0, s.status.p0, &EvolModel::DrawP0, s.draw[kDrawP0], s.init.p0Method, s.init.p0,
          8, 4, nullptr};
}

ProbabilityParameter Nu(Reader& s) {
  return {"nu", s.model.nu, s.status.nu, &EvolModel::DrawNu, s.draw[kDrawNu], s.init.nuMethod, s.init.nu,
          3, 3, &s.engine.fixNuAfterInit};
}

// The model line of p0 or nu: "est" (its true value drawn for a simulation),
// "fix" with a value or "rand".
bool ReadProbabilityLine(Reader& s, const ProbabilityParameter& p) {
  ControlReader& r = s.r;
  const std::string item = std::string("model parameters -> ") + p.name + "\n";
  const std::string fixedItem = std::string("model parameters -> ") + p.name + ": fixed\n";
  if (!r.Next()) return false;
  r.Tokenize();
  if (Kw(r.Tok(1), "est", 3)) {
    p.estimated = true;
    if (s.simulated) (s.model.*p.draw)(p.drawParameter);
  } else if (Kw(r.Tok(1), "fix", 3)) {
    p.estimated = false;
    if (!r.Has(2)) {
      Error2("Numerical input is expected after ", fixedItem.c_str());
      return false;
    }
    if (Kw(r.Tok(2), "rand", 4)) {
      (s.model.*p.draw)(p.drawParameter);
      if (!CheckDrawn(&p.value, 1, false, item.c_str())) return false;
    } else {
      p.value = atof(r.Tok(2).c_str());
      if (!CheckValue(p.value, true, fixedItem.c_str())) return false;
    }
  } else {
    Unrecognized(r.Tok(1), (" " + item).c_str());
    return false;
  }
  return true;
}

// One of theta, phi, eta and xi: one value per gene or per node, with its
// model line (25 to 28) and its start line (46 to 49).
struct VectorParameter {
  const char* name;     // "theta", "phi", "eta", "xi"
  bool perNode;         // phi and xi: entry 0 is the root's, always 0 and fixed
  double* values;
  bool* flags;          // per element: estimated
  char* method;         // the start method in ParameterInit
  double* randomStart;  // theta and eta: the mean of the random start
  void (*draw)(Reader&);                      // the whole vector drawn from its draw parameter
  void (*setStep)(Reader&, bool on, int eta);  // the step flag (an integer for eta)
};

// The four vectors in the order of their lines; the one place that tells
// them apart.
VectorParameter Vector(Reader& s, int which) {
  ParameterInit& init = s.init;
  switch (which) {
    case 0:
      return {"theta", false, s.model.theta, s.status.thetaByGene, init.thetaMethod, &init.theta,
              [](Reader& t) { t.model.DrawTheta(t.draw[kDrawTheta]); },
              [](Reader& t, bool on, int) { t.status.theta = on; }};
    case 1:
      return {"phi", true, s.model.phi, s.status.phiByNode, init.phiMethod, nullptr,
              [](Reader& t) { t.model.DrawPhi(t.draw[kDrawPhi], t.tree); },
              [](Reader& t, bool on, int) { t.status.phi = on; }};
    case 2:
      return {"eta", false, s.model.eta, s.status.etaByGene, init.etaMethod, &init.eta,
              [](Reader& t) { t.model.DrawEta(t.draw[kDrawEta]); },
              [](Reader& t, bool, int eta) { t.status.eta = eta; }};
    default:
      return {"xi", true, s.model.xi, s.status.xiByNode, init.xiMethod, nullptr,
              [](Reader& t) { t.model.DrawXi(t.draw[kDrawXi], t.tree); },
              [](Reader& t, bool on, int) { t.status.xi = on; }};
  }
}

// The model line of a vector: "est", "fix" (values or "rand"), "mix" (pairs
// of index and value) or "con" (one value; not for theta and eta in the
// unseeded programs).
bool ReadVectorLine(Reader& s, const VectorParameter& v) {
#ifdef TAMSEL_UNSEEDED
  const bool geneCon = false;
#else
  const bool geneCon = true;
#endif
  ControlReader& r = s.r;
  const std::string item = std::string(" model parameters -> ") + v.name + "\n";
  const std::string fixedItem = std::string("model parameters -> ") + v.name + ": fixed\n";
  const std::string mixedItem = std::string("model parameters -> ") + v.name + ": mixed\n";
  const std::string conItem = std::string("model parameters -> ") + v.name + ": constant\n";
  const bool hasCon = v.perNode || geneCon;
  const unsigned K = v.perNode ? s.tree.noNodes : s.G;
  double* values = v.values;
  bool* flags = v.flags;
  // Drawn values become the fit's where the vector is fixed: a phi or xi
  // drawn with a parent weight above one may lie outside 0 to 1.
  auto drawFixed = [&]() {
    v.draw(s);
    return !v.perNode || CheckDrawn(values, K, true, item.c_str() + 1);
  };

  if (!r.Next()) return false;
  r.Tokenize();
  const std::string key = r.Tok(1);
  const char* readItem = nullptr;  // item of a form that reads values from the line
  // Keywords tested in the order est, fix, mix, con (theta, eta) or
  // est, fix, con, mix (phi, xi); since the words differ in their first
  // three letters the order does not change the outcome.
  if (Kw(key, "est", 3)) {
    v.setStep(s, true, (int)s.G);
    for (unsigned k = 0; k < K; ++k) flags[k] = true;
    if (v.perNode) {
      flags[0] = false;
      values[0] = 0;
    }
    if (s.simulated) v.draw(s);
  } else if (Kw(key, "fix", 3)) {
    v.setStep(s, false, 0);
    for (unsigned k = 0; k < K; ++k) flags[k] = false;
    if (r.Has(2) && Kw(r.Tok(2), "rand", 4)) {
      if (!drawFixed()) return false;
    } else {
      if (!r.ValueList(2, K, values, nullptr, fixedItem.c_str())) return false;
      if (v.perNode) values[0] = 0;
      readItem = fixedItem.c_str();
    }
  } else if (Kw(key, "mix", 3)) {
    v.setStep(s, true, 1);
    for (unsigned k = 0; k < K; ++k) flags[k] = true;
    if (v.perNode) flags[0] = false;
    // Nothing is drawn, with simulated data too: the elements that stay
    // estimated keep the model's initial 0 as their true value.
    if (!r.PairList(2, K, values, flags, mixedItem.c_str())) return false;
    if (v.perNode) {
      flags[0] = false;
      values[0] = 0;
    }
    readItem = mixedItem.c_str();
  } else if (hasCon && Kw(key, "con", 3)) {
    v.setStep(s, false, 0);
    for (unsigned k = 0; k < K; ++k) flags[k] = false;
    if (!r.Has(2)) {
      Error2("Numerical input is expected after ", conItem.c_str());
      return false;
    }
    double value = atof(r.Tok(2).c_str());
    for (unsigned k = 0; k < K; ++k) values[k] = value;
    if (v.perNode) values[0] = 0;
    readItem = conItem.c_str();
  } else {
    Unrecognized(key, item.c_str());
    return false;
  }
  return readItem == nullptr || CheckVector(values, K, v.perNode, v.perNode, readItem);
}

// The simulation block, right after the model section: the data set is made
// and written before the rest of the file is read.
void SimulateData(Reader& s) {
  Alignment& alignment = s.alignment;
  EvolModel& model = s.model;
  alignment.Allocate(s.tree.noLeaves, s.G);

  std::string trueModelName = s.proj + "_truemodel.m";
  FILE* trueModel = fopen(trueModelName.c_str(), "w");
  if (trueModel != nullptr) {
    model.WriteToStruct(trueModel);
    fclose(trueModel);
  } else {
    fprintf(stderr, "Warning:Tamsel:ReadInput: The file %s cannot be opened for writting\n", trueModelName.c_str());
  }

  model.Simulate(alignment, s.tree, s.unknownFraction, s.sites.sites, s.track, s.project);

#ifndef TAMSEL_UNSEEDED
  alignment.DefaultGeneNames();
#endif

  FILE* wp = fopen(alignment.wpFileName, "w");
  if (wp == nullptr) {
    fprintf(stderr, "Warning:Tamsel:ReadInput: The file %s cannot be opened for writting\n", alignment.wpFileName);
    return;
  }
  FILE* ngp = fopen(alignment.ngpFileName, "w");
  if (ngp == nullptr) {
    fprintf(stderr, "Warning:Tamsel:ReadInput: The file %s cannot be opened for writting\n", alignment.ngpFileName);
    fclose(wp);
    return;
  }
  alignment.WriteToTxt(wp, ngp);
  fclose(wp);
  fclose(ngp);
}

bool ReadModelSection(Reader& s) {
  ControlReader& r = s.r;
  EM& engine = s.engine;
  EvolModel& model = s.model;

  // Lines 22 and 23: headings.
  if (!r.Skip() || !r.Skip()) return false;

  // Line 24: p0.
  if (!ReadProbabilityLine(s, P0(s))) return false;

  // Lines 25 to 28: theta, phi, eta, xi.
  for (int which = 0; which < 4; ++which)
    if (!ReadVectorLine(s, Vector(s, which))) return false;

  // Line 29: nu; "est fixed" holds it fixed after its start.
  if (!ReadProbabilityLine(s, Nu(s))) return false;
  if (s.status.nu && r.Has(2) && Kw(r.Tok(2), "fixed", 3)) engine.fixNuAfterInit = true;

  // Lines 30 and 31 (one line in the unseeded programs): minimal shapes.
  double number;
#ifdef TAMSEL_UNSEEDED
  if (!r.Next()) return false;
  number = 0;
  if (!r.Labelled("minimal lambda value: <number>", 1, "minimal lambda value: %lg", &number)) return false;
  engine.minLLambda = number > 0 ? number : 0.05;
  s.gLambdaDrawBound = engine.minLLambda;
#else
  if (!r.Next()) return false;
  number = 0;
  if (!r.Labelled("minimal l-lambda value: <number>", 1, "minimal l-lambda value: %lg", &number)) return false;
  engine.minLLambda = number > 0 ? number : 0.05;
  if (!r.Next()) return false;
  number = 0;
  if (!r.Labelled("minimal g-lambda value: <number>", 1, "minimal g-lambda value: %lg", &number)) return false;
  engine.minGLambda = number > 0 ? number : 0.06;
  s.gLambdaDrawBound = engine.minGLambda;
#endif

  // Lines 32 and 33: l-lambda and g-lambda.
  for (int which = 0; which < 2; ++which) {
    const bool loss = which == 0;
    if (!r.Next()) return false;
    r.Tokenize();
    const std::string key = r.Tok(1);
    double& shape = loss ? model.llambda : model.glambda;
    bool& step = loss ? s.status.llambda : s.status.glambda;
    auto drawShape = [&]() {
      if (loss)
        model.DrawLLambda(s.draw[kDrawLLambda], engine.minLLambda);
      else
        model.DrawGLambda(s.draw[kDrawGLambda], s.gLambdaDrawBound);
    };
    if (Kw(key, "fix", 3)) {
      step = false;
      if (!r.Has(2)) {
        Error2("Numerical input is expected after ",
               loss ? "model parameters -> l-lambda: fixed\n" : "model parameters -> g-lambda: fixed\n");
        return false;
      }
      const std::string operand = r.Tok(2);
      if (Whole(operand, "inf"))
        shape = 0;
      else if (Whole(operand, "rand"))
        drawShape();
      else
        shape = atof(operand.c_str());
      if (!CheckShape(shape, loss ? "model parameters -> l-lambda: fixed\n" : "model parameters -> g-lambda: fixed\n"))
        return false;
    } else if (Kw(key, "est", 3)) {
      step = true;
      if (s.simulated) drawShape();
    } else {
      Unrecognized(key, loss ? " model parameters -> l-lambda\n" : " model parameters -> g-lambda\n");
      return false;
    }
  }

  engine.SetInvariants();

  if (s.simulated)
    SimulateData(s);
  else
    model.noGenes = s.alignment.noGenes;
  return true;
}

// ---------------------------------------------------------------------------
// Lines 34 to 42: the control parameters.

bool ReadControlSection(Reader& s) {
  ControlReader& r = s.r;
  EM& engine = s.engine;
  const EvolModel& model = s.model;
  long long wide;
  int integer;
  double number;

  // Lines 34 and 35 (33, 34): headings.
  if (!r.Skip() || !r.Skip()) return false;

  // Line 36 (35): loss-rate categories.
  if (!r.Next()) return false;
  wide = 0;
  if (!r.Labelled("# categories (loss distribution): <number>", 1, "# categories (loss distribution): %lld",
                  &wide))
    return false;
  integer = IntOf(wide);
  {
    int count;
    if (s.status.llambda || model.llambda != 0) {
      // The count is stored in 16 bits; only a count that is used is checked.
      if (integer > 65535) {
        Error2("More than 65535 categories ", "in control parameters -> # categories (loss distribution)\n");
        return false;
      }
      count = integer > 1 ? integer : 4;
    } else {
      count = 1;
    }
    engine.lossDist.SetNoCategories((unsigned short)count);
  }

  // Line 37 (36): gain-rate categories.
  if (!r.Next()) return false;
  wide = 0;
  if (!r.Labelled("# categories (gain distribution): <number>", 1, "# categories (gain distribution): %lld",
                  &wide))
    return false;
  integer = IntOf(wide);
  {
    int count;
    if (s.status.glambda || model.glambda != 0) {
      if (integer > 65535) {
        Error2("More than 65535 categories ", "in control parameters -> # categories (gain distribution)\n");
        return false;
      }
      if (integer == 1) {
        fputs("Warning:Tamsel:ReadInput: Gain rate variation cannot be ", stderr);
        fputs("described with a single category -> setting two categories\n", stderr);
        count = 2;
      } else if (integer < 1) {
        count = 5;
      } else {
        count = integer;
      }
    } else {
      count = 2;
    }
    engine.gainDist.SetNoCategories((unsigned short)count);
  }

  // Lines 38 to 40 (37 to 39): tolerances, stored as read.
  if (!r.Next()) return false;
  number = 0;
  if (!r.Labelled("likelihood tolerance: <number>", 1, "likelihood tolerance: %lg", &number)) return false;
  engine.likelihoodTolerance = number;
  if (!r.Next()) return false;
  number = 0;
  if (!r.Labelled("parameter tolerance: <number>", 1, "parameter tolerance: %lg", &number)) return false;
  engine.parameterTolerance = number;
  if (!r.Next()) return false;
  number = 0;
  if (!r.Labelled("internal tolerance: <number>", 1, "internal tolerance: %lg", &number)) return false;
  engine.internalTolerance = number;

  // Line 41 (40): iteration limit.
  if (!r.Next()) return false;
  wide = 0;
  if (!r.Labelled("maximum # iterations: <number>", 1, "maximum # iterations: %lld", &wide)) return false;
  integer = IntOf(wide);
  if (integer > 0) engine.maxIterations = (unsigned)integer;

  // Line 42 (41): ancestral reconstruction.
  if (!r.Next()) return false;
  if (!r.Labelled("ancestral reconstruction: <on, off or detailed>", 1, "ancestral reconstruction: %255s", s.word))
    return false;
  std::string w(s.word);
  if (Kw(w, "on", 2)) {
    engine.ancestralReconstruction = 1;
  } else if (Kw(w, "of", 2)) {
    engine.ancestralReconstruction = 0;
  } else if (Kw(w, "de", 2)) {
    engine.ancestralReconstruction = 2;
  } else {
    Unrecognized(w, "control parameters -> ancestral reconstruction\n");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Lines 43 to 52: the initialisation parameters.

// The start line of p0 or nu: "observed", "rand" with the lower bound of the
// uniform start, or "fix" with the start value.
bool ReadProbabilityStart(Reader& s, const ProbabilityParameter& p) {
  ControlReader& r = s.r;
  const std::string display = std::string(p.name) + ": <method> <number>";
  const std::string format = std::string(p.name) + ": %255s %lg";
  const std::string item = std::string("initialization parameters -> ") + p.name + "\n";
  const std::string fixedItem = std::string("initialization parameters -> ") + p.name + ": fixed\n";
  if (!r.Next()) return false;
  double number = 0;
  if (!r.Labelled(display.c_str(), 1, format.c_str(), s.word, &number)) return false;
  std::string w(s.word);
  bool hasNumber = r.converted >= 2;
  if (Kw(w, "observed", p.observedLength)) {
    strcpy(p.method, "observed");
  } else if (Kw(w, "rand", p.randLength)) {
    strcpy(p.method, "rand");
    if (hasNumber && number >= 0) p.randomStartBound = number;
  } else if (Kw(w, "fix", 3)) {
    strcpy(p.method, "fixed");
    if (!hasNumber) {
      Error2("Numerical input is expected after ", fixedItem.c_str());
      return false;
    }
    // Stored, and so checked, only for an estimated parameter; checked as it
    // will be held, that is after the factor 0.9 when nu is held fixed after
    // its start.
    if (p.estimated) {
      const bool held = p.heldAtNineTenths != nullptr && *p.heldAtNineTenths;
      if (!CheckValue(held ? 0.9 * number : number, true, fixedItem.c_str())) return false;
      p.value = number;
    }
  } else {
    Unrecognized(w, item.c_str());
    return false;
  }
  return true;
}

// The start line of a vector: "rand" with the mean of the random start
// (theta, eta), "dollo" (phi, xi), "fix" with a value list, or "con" with one
// value (theta, eta); only the values of estimated elements are stored.
bool ReadVectorStart(Reader& s, const VectorParameter& v) {
  ControlReader& r = s.r;
  const std::string item = std::string("initialization parameters -> ") + v.name + "\n";
  const std::string fixedItem = std::string("initialization parameters -> ") + v.name + ": fixed\n";
  const std::string conItem = std::string("initialization parameters -> ") + v.name + ": constant\n";
  const unsigned K = v.perNode ? s.tree.noNodes : s.G;
  double* values = v.values;
  const bool* flags = v.flags;

  if (!r.Next()) return false;
  r.Tokenize();
  const std::string key = r.Tok(1);
  if (!v.perNode && Kw(key, "ran", 3)) {
    strcpy(v.method, "rand");
    // A random start given without its number keeps its default.
    if (r.Has(2)) {
      double value = atof(r.Tok(2).c_str());
      if (value > 0) *v.randomStart = value;
    }
  } else if (v.perNode && Kw(key, "dol", 3)) {
    strcpy(v.method, "dollo");
  } else if (Kw(key, "fix", 3)) {
    strcpy(v.method, "fixed");
    if (!r.ValueList(2, K, values, flags, fixedItem.c_str())) return false;
    if (v.perNode) values[0] = 0;
    // Only the stored values, those of estimated elements, are checked.
    for (unsigned k = v.perNode ? 1 : 0; k < K; ++k)
      if (flags[k] && !CheckValue(values[k], v.perNode, fixedItem.c_str())) return false;
  } else if (!v.perNode && Kw(key, "con", 3)) {
    strcpy(v.method, "fixed");
    if (!r.Has(2)) {
      Error2("Numerical input is expected after ", conItem.c_str());
      return false;
    }
    double value = atof(r.Tok(2).c_str());
    for (unsigned k = 0; k < K; ++k)
      if (flags[k]) {
        if (!CheckValue(value, false, conItem.c_str())) return false;
        values[k] = value;
      }
  } else {
    Unrecognized(key, item.c_str());
    return false;
  }
  return true;
}

bool ReadInitialisationSection(Reader& s) {
  ControlReader& r = s.r;
  EvolModel& model = s.model;
  ParameterInit& init = s.init;

  // Lines 43 and 44 (42, 43): headings.
  if (!r.Skip() || !r.Skip()) return false;

  // Line 45 (44): start of p0.
  if (!ReadProbabilityStart(s, P0(s))) return false;

  // Lines 46 to 49 (45 to 48): starts of theta, phi, eta, xi.
  for (int which = 0; which < 4; ++which)
    if (!ReadVectorStart(s, Vector(s, which))) return false;

  // Line 50 (49): start of nu.
  if (!ReadProbabilityStart(s, Nu(s))) return false;

  // Lines 51 and 52 (50, 51): starts of l-lambda and g-lambda.
  for (int which = 0; which < 2; ++which) {
    const bool loss = which == 0;
    if (!r.Next()) return false;
    double number = 0;
    if (!r.Labelled(loss ? "l-lambda: <method> <number>" : "g-lambda: <method> <number>", 1,
                    loss ? "l-lambda: %255s %lg" : "g-lambda: %255s %lg", s.word, &number))
      return false;
    std::string w(s.word);
    bool hasNumber = r.converted >= 2;
    char* method = loss ? init.llambdaMethod : init.glambdaMethod;
    if (Kw(w, "rand", 4)) {
      strcpy(method, "rand");
      if (hasNumber && number > 0) (loss ? init.llambda : init.glambda) = number;
    } else if (Kw(w, "fixed", 5)) {
      strcpy(method, "fixed");
      if (!hasNumber) {
        Error2("Numerical input is expected after ", loss ? "initialization parameters -> l-lambda: fixed\n"
                                                          : "initialization parameters -> g-lambda: fixed\n");
        return false;
      }
      if (loss ? s.status.llambda : s.status.glambda) {
        if (!CheckValue(number, false, loss ? "initialization parameters -> l-lambda: fixed\n"
                                            : "initialization parameters -> g-lambda: fixed\n"))
          return false;
        (loss ? model.llambda : model.glambda) = number;
      }
    } else {
      Unrecognized(w, loss ? "initialization parameters -> l-lambda\n" : "initialization parameters -> g-lambda\n");
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadInput(PhylTree& tree, Alignment& alignment, EM& engine, FILE* control, char* project) {
  printf("reading and processing input file\n");
  Reader s(tree, alignment, engine, control, project);
  return ReadTreeSection(s) && ReadDataSection(s) && ReadModelSection(s) && ReadControlSection(s) &&
         ReadInitialisationSection(s);
}
