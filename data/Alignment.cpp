#include "app/stdafx.h"

#include "data/Alignment.h"

#include <sys/types.h>

#include <string>
#include <vector>

#include "app/TextInput.h"
#include "data/AlignmentIndex.h"

namespace {

// Longest line of a pattern file, its newline included.  Far beyond any
// pattern or gene line of real data; it keeps a file without line ends (a
// pipe fed without end, say) from taking all memory.
const size_t kMaxLine = (size_t)1 << 30;

// One line of a pattern file in data[0, length): its characters up to and
// including the newline (a last line may lack it).  A line that holds a NUL
// byte is kLineNul, read up to the NUL: no line of these files holds one.
struct LineBuffer {
  char* data = nullptr;
  size_t size = 0;
  size_t length = 0;
  int error = 0;  // errno of a read that failed
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { free(data); }

  // A read that fails (an error of the stream, or memory for a long line
  // that cannot be had) is kLineError, never the end of the file.
  LineStatus Read(FILE* f) {
    length = 0;
    for (;;) {
      const int c = getc_unlocked(f);
      if (c == EOF) {
        if (ferror(f)) {
          error = errno != 0 ? errno : EIO;
          return kLineError;
        }
        return length > 0 ? kLineRead : kLineEnd;
      }
      if (c == '\0') return kLineNul;
      if (length == size) {
        if (size >= kMaxLine) return kLineTooLong;
        size_t grown = size == 0 ? 256 : size * 2;
        if (grown > kMaxLine) grown = kMaxLine;
        char* p = static_cast<char*>(realloc(data, grown));
        if (p == nullptr) {
          error = ENOMEM;
          return kLineError;
        }
        data = p;
        size = grown;
      }
      data[length++] = (char)c;
      if (c == '\n') return kLineRead;
    }
  }
  const char* begin() const { return data; }
  const char* end() const { return data + length; }
};

// Tokens of a line, split at runs of blank, comma, tab and newline.
struct Tokenizer {
  const char* p;
  const char* end;
  Tokenizer(const char* begin, const char* stop) : p(begin), end(stop) {}
  bool Next(const char*& token, size_t& length) { return NextToken(p, end, token, length); }
};

// A count as atoi reads it (leading white space, an optional sign, the
// digits up to the first other character; 0 when there are none), refusing
// negative values and values above 4294967295.
enum CountStatus { kCountOk, kCountNegative, kCountTooLarge };
CountStatus ParseCount(const char* t, size_t n, unsigned& value) {
  size_t i = 0;
  while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\v' || t[i] == '\f' ||
                   t[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  unsigned long long v = 0;
  bool tooLarge = false;
  for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10 + (unsigned)(t[i] - '0');
    if (v > 4294967295ULL) {
      tooLarge = true;
      v = 4294967296ULL;  // keep it bounded while the digits run on
    }
  }
  if (negative && v != 0) return kCountNegative;
  if (tooLarge) return kCountTooLarge;
  value = (unsigned)v;
  return kCountOk;
}

std::string FileLabel(const char* kind, const char* path) {
  std::string s = kind;
  if (path[0] != '\0') {
    s += " '";
    s += path;
    s += "'";
  }
  return s;
}

std::string Shown(const char* t, size_t n) {
  const size_t kMax = 40;
  std::string s;
  for (size_t i = 0; i < n && i < kMax; ++i) {
    const unsigned char c = (unsigned char)t[i];
    if (c == '\r') {
      s += "\\r";
    } else if (c < 32 || c == 127) {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      s += hex;
    } else {
      s += (char)c;
    }
  }
  if (n > kMax) s += "...";
  return "\"" + s + "\"";
}

}  // namespace

// ---------------------------------------------------------------------------

Alignment::Alignment()
    : noGenes(0), noPatterns(0), noLeaves(0), noNodes(0), patternCapacity(0), noFilteredSites(0),
      noSites(0), ukfThreshold(0), ancestPresent(nullptr), ancestLosses(nullptr),
      ancestGains(nullptr), ancestRetentions(nullptr), ancestEvents(nullptr), patterns(nullptr),
      genes(nullptr), ukfFilter(0) {
  wpFileName[0] = '\0';
  ngpFileName[0] = '\0';
  alignment_index::Release(this);
}

namespace {

void ReleaseTable(double**& table, unsigned rows) {
  if (!table) return;
  for (unsigned g = 0; g < rows; ++g) delete[] table[g];
  delete[] table;
  table = nullptr;
}

void ReleaseTables(Alignment& a) {
  const unsigned rows = alignment_index::TableRows(a);
  ReleaseTable(a.ancestPresent, rows);
  ReleaseTable(a.ancestLosses, rows);
  ReleaseTable(a.ancestGains, rows);
  ReleaseTable(a.ancestRetentions, rows);
  ReleaseTable(a.ancestEvents, rows);
}

// Releases the stored patterns and the gene records and sets the data's
// counts to 0 for `leaves` leaves; the file paths, the filter settings and
// the reconstruction tables stay as they are.
void ResetData(Alignment& a, unsigned leaves) {
  delete[] a.patterns;
  delete[] a.genes;
  a.patterns = nullptr;
  a.genes = nullptr;
  alignment_index::Forget(&a);
  a.noGenes = 0;
  a.noPatterns = 0;
  a.noLeaves = leaves;
  a.noNodes = 2 * leaves - 1;
  a.patternCapacity = 0;
  a.noFilteredSites = 0;
  a.noSites = 0;
}

}  // namespace

Alignment::~Alignment() {
  delete[] patterns;
  delete[] genes;
  ReleaseTables(*this);
  alignment_index::Release(this);
}

void Alignment::Allocate(unsigned leaves, unsigned geneCount) {
  ResetData(*this, leaves);
  noGenes = geneCount;
  genes = NewArray<GenePatterns>(geneCount);
}

bool Alignment::PassFilter(char* states) {
  if (ukfFilter == 0) return true;
  unsigned k = 0;
  for (unsigned i = 0; i < noLeaves; ++i)
    if (states[i] == 2) ++k;
  return ukfThreshold > (double)k / (double)noLeaves;
}

void Alignment::ReAllocatePattern() { alignment_index::GrowPatternStore(*this); }

void Alignment::AddPattern(char* pattern, unsigned gene) {
  ++noSites;
  ++genes[gene].noSites;
  if (!PassFilter(pattern)) return;
  ++noFilteredSites;
  alignment_index::MergeSite(*this, pattern, gene);
}

void Alignment::DefaultGeneNames() {
  for (unsigned g = 0; g < noGenes; ++g) snprintf(genes[g].name, sizeof(genes[g].name), "gene_#%u", g);
}

void Alignment::CountPatterns(unsigned*& totals) {
  for (unsigned p = 0; p < noPatterns; ++p) totals[p] = 0;
  for (unsigned g = 0; g < noGenes; ++g)
    for (unsigned e = 0; e < genes[g].noPatterns; ++e)
      totals[genes[g].patternIndex[e]] += genes[g].patternCount[e];
}

void Alignment::AllocateAncestReconst() {
  // Called once per run; a second call starts from fresh zeroed tables.
  ReleaseTables(*this);
  ancestPresent = NewArray<double*>(noGenes);
  ancestLosses = NewArray<double*>(noGenes);
  ancestGains = NewArray<double*>(noGenes);
  ancestRetentions = NewArray<double*>(noGenes);
  ancestEvents = NewArray<double*>(noGenes);
  for (unsigned g = 0; g < noGenes; ++g) {
    ancestPresent[g] = NewArray<double>(noNodes);
    ancestLosses[g] = NewArray<double>(noNodes);
    ancestGains[g] = NewArray<double>(noNodes);
    ancestRetentions[g] = NewArray<double>(noNodes);
    ancestEvents[g] = NewArray<double>(noNodes);
    for (unsigned x = 0; x < noNodes; ++x) {
      ancestPresent[g][x] = 0;
      ancestLosses[g][x] = 0;
      ancestGains[g][x] = 0;
      ancestRetentions[g][x] = 0;
      ancestEvents[g][x] = 0;
    }
  }
  alignment_index::RecordTableRows(*this);
}

// ---------------------------------------------------------------------------
// The two pattern files
// ---------------------------------------------------------------------------

namespace {

// Lines of the counts file that hold a token.  The first pass reads from
// where the file stands; the second reads the file again from its start, as
// a rewind does, or, when the file cannot seek (a pipe), takes the copy kept
// in memory during the first pass.
struct CountsLines {
  FILE* f;
  bool seekable;
  std::vector<std::string> kept;
  std::vector<unsigned long long> keptNumbers;
  size_t next = 0;
  unsigned long long lineNo = 0;  // 64 bits in both widths: files can pass 4 GiB
  LineBuffer buffer;
  const char* lineBegin = nullptr;  // the gene line of the second pass
  const char* lineEnd = nullptr;

  explicit CountsLines(FILE* file) : f(file) {
    // Seeking to the current position tells whether the file can seek
    // without moving it (offsets of off_t, 64 bits in both widths).
    off_t here = ftello(f);
    seekable = here >= 0 && fseeko(f, here, SEEK_SET) == 0;
  }
  // First pass: count receives the number of lines with a token.  kLineEnd
  // when the file was read to its end, otherwise what stopped the reading
  // (the line that did is number lineNo + 1).
  LineStatus CountGeneLines(unsigned long long& count) {
    count = 0;
    LineStatus status;
    while ((status = buffer.Read(f)) == kLineRead) {
      ++lineNo;
      if (!HasToken(buffer.begin(), buffer.end())) continue;
      ++count;
      if (!seekable) {
        kept.emplace_back(buffer.begin(), buffer.length);
        keptNumbers.push_back(lineNo);
      }
    }
    return status;
  }
  bool Rewind() {
    lineNo = 0;
    if (!seekable) return true;
    clearerr(f);
    return fseeko(f, 0, SEEK_SET) == 0;
  }
  // Second pass: kLineRead with the next line with a token in
  // [lineBegin, lineEnd) and its line number, kLineEnd, or what stopped the
  // reading.
  LineStatus NextGeneLine(unsigned long long& number) {
    if (!seekable) {
      if (next > 0) std::string().swap(kept[next - 1]);  // done with it
      if (next >= kept.size()) return kLineEnd;
      lineBegin = kept[next].data();
      lineEnd = lineBegin + kept[next].size();
      number = keptNumbers[next];
      ++next;
      return kLineRead;
    }
    LineStatus status;
    while ((status = buffer.Read(f)) == kLineRead) {
      ++lineNo;
      if (HasToken(buffer.begin(), buffer.end())) {
        number = lineNo;
        lineBegin = buffer.begin();
        lineEnd = buffer.end();
        return kLineRead;
      }
    }
    return status;
  }
};

// The reason for a read that did not give a line, at line number `line` of
// the file labelled `label`.
std::string ReadFailure(const std::string& label, unsigned long long line, LineStatus status, int error) {
  std::string where = label + " line " + std::to_string(line) + ": ";
  if (status == kLineTooLong) return where + "line longer than " + std::to_string(kMaxLine) + " characters";
  if (status == kLineNul) return where + "holds a NUL byte";
  return where + "cannot be read (" + strerror(error) + ")";
}

}  // namespace

void Alignment::ReadWpNgp(FILE* wp, FILE* ngp, unsigned leaves) {
  ReadWpNgpChecked(wp, ngp, leaves, nullptr);
}

bool Alignment::ReadWpNgpChecked(FILE* wp, FILE* ngp, unsigned leaves, std::string* why) {
  const std::string wpLabel = FileLabel("pattern file", wpFileName);
  const std::string ngpLabel = FileLabel("counts file", ngpFileName);

  ResetData(*this, leaves);
  // A refused file leaves the empty data.
  auto refuse = [&](const std::string& reason) {
    ResetData(*this, leaves);
    if (why) *why = reason;
    return false;
  };

  std::vector<char> passed;  // per pattern line, whether it passed the filter
  std::vector<char> states(leaves > 0 ? leaves : 1);
  unsigned long long lineNo = 0;
  LineBuffer wpBuffer;
  LineStatus wpStatus;
  while ((wpStatus = wpBuffer.Read(wp)) == kLineRead) {
    ++lineNo;
    Tokenizer tokens(wpBuffer.begin(), wpBuffer.end());
    const char* t;
    size_t n;
    unsigned j = 0;
    bool any = false;
    for (; j < leaves && tokens.Next(t, n); ++j) {
      any = true;
      if (t[0] != '0' && t[0] != '1' && t[0] != '2')
        return refuse(wpLabel + " line " + std::to_string(lineNo) + ": leaf state " + Shown(t, n) +
                      " does not begin with 0, 1 or 2");
      states[j] = (char)(t[0] - '0');
    }
    if (!any && !HasToken(wpBuffer.begin(), wpBuffer.end())) continue;  // no token: not a pattern line
    if (j < leaves)
      return refuse(wpLabel + " line " + std::to_string(lineNo) + ": only " + std::to_string(j) +
                    " of " + std::to_string(leaves) + " leaf states");
    if (passed.size() >= 0xffffffffu)
      return refuse(wpLabel + ": more than 4294967295 pattern lines");
    const bool pass = PassFilter(states.data());
    passed.push_back(pass ? 1 : 0);
    if (pass) {
      if (noPatterns == patternCapacity) ReAllocatePattern();
      patterns[noPatterns].SetPattern(states.data(), leaves);
      ++noPatterns;
    }
  }
  if (wpStatus != kLineEnd) return refuse(ReadFailure(wpLabel, lineNo + 1, wpStatus, wpBuffer.error));
  const unsigned lines = (unsigned)passed.size();

  CountsLines counts(ngp);
  unsigned long long geneLines = 0;
  const LineStatus firstPass = counts.CountGeneLines(geneLines);
  if (firstPass != kLineEnd)
    return refuse(ReadFailure(ngpLabel, counts.lineNo + 1, firstPass, counts.buffer.error));
  if (geneLines > 0xffffffffULL) return refuse(ngpLabel + ": more than 4294967295 gene lines");
  noGenes = (unsigned)geneLines;
  genes = NewArray<GenePatterns>(noGenes);
  if (!counts.Rewind()) return refuse(ngpLabel + ": cannot be read a second time (rewind failed)");
  if (noGenes == 0) {
    if (why) *why = ngpLabel + ": no gene line";
    return false;
  }

  for (unsigned g = 0; g < noGenes; ++g) {
    unsigned long long number = 0;
    const LineStatus secondPass = counts.NextGeneLine(number);
    if (secondPass == kLineEnd)
      return refuse(ngpLabel + ": ended while its gene lines were read a second time");
    if (secondPass != kLineRead)
      return refuse(ReadFailure(ngpLabel, counts.lineNo + 1, secondPass, counts.buffer.error));
    const std::string where = ngpLabel + " line " + std::to_string(number);
    Tokenizer tokens(counts.lineBegin, counts.lineEnd);
    const char* t = "";
    size_t n = 0;
    tokens.Next(t, n);  // the line holds a token: the name
    if (n > 255)
      return refuse(where + ": gene name of " + std::to_string(n) +
                    " characters (at most 255)");
    GenePatterns& gene = genes[g];
    memcpy(gene.name, t, n);
    gene.name[n] = '\0';
    unsigned k = 0;  // stored-pattern index of the next passing line
    for (unsigned l = 0; l < lines; ++l) {
      if (!tokens.Next(t, n))
        return refuse(where + ": only " + std::to_string(l) + " of " + std::to_string(lines) +
                      " pattern counts");
      unsigned c = 0;
      CountStatus status = ParseCount(t, n, c);
      if (status == kCountNegative)
        return refuse(where + ": count " + Shown(t, n) + " is negative");
      if (status == kCountTooLarge)
        return refuse(where + ": count " + Shown(t, n) + " is above 4294967295");
      // The site counters are as wide as unsigned long (32 bits in the
      // 32-bit programs): a total that does not fit is refused, not wrapped.
      // The gene's and the filtered totals never exceed noSites.
      if (c > ULONG_MAX - noSites)
        return refuse(where + ": the counts add up to more than " + std::to_string(ULONG_MAX) +
                      " sites");
      noSites += c;
      gene.noSites += c;
      if (passed[l]) {
        if (c != 0 && gene.noPatterns == gene.capacity) alignment_index::GrowEntries(*this, g);
        gene.AddNewPattern(k, c);
        noFilteredSites += c;
        ++k;
      }
    }
  }
  return true;
}

void Alignment::WriteToTxt(FILE* wp, FILE* ngp) {
  for (unsigned p = 0; p < noPatterns; ++p) {
    for (unsigned j = 0; j < noLeaves; ++j) fprintf(wp, "%d ", patterns[p].data[j]);
    fprintf(wp, "\n");
  }
  unsigned* counts = NewArray<unsigned>(noPatterns > 0 ? noPatterns : 1);
  for (unsigned g = 0; g < noGenes; ++g) {
    fprintf(ngp, "%s ", genes[g].name);
    for (unsigned p = 0; p < noPatterns; ++p) counts[p] = 0;
    for (unsigned e = 0; e < genes[g].noPatterns; ++e)
      counts[genes[g].patternIndex[e]] = genes[g].patternCount[e];
    // Counts are unsigned: printed as such so that large ones read back.
    for (unsigned p = 0; p < noPatterns; ++p) fprintf(ngp, "%u ", counts[p]);
    fprintf(ngp, "\n");
  }
  delete[] counts;
}

// ---------------------------------------------------------------------------
// Data section of the report
// ---------------------------------------------------------------------------

void Alignment::WriteToOutput(FILE* out) {
  fprintf(out, "-----------------\n");
  fprintf(out, "%% Alignment data:\n");
  fprintf(out, "-----------------\n");
  fprintf(out, "number of genes: %u\n", noGenes);
  fprintf(out, "information on sites:\n");
  fprintf(out, "\ttotal number of sites [filtered (all)]: %lu (%lu)\n", noFilteredSites, noSites);
  if (noGenes > 0) {
    const double reciprocal = 1.0 / noGenes;
    fprintf(out, "\taverage gene length [filtered (all)]: %lg (%lg)\n",
            (double)noFilteredSites * reciprocal, (double)noSites * reciprocal);
    unsigned shortest = 0, longest = 0;
    for (unsigned g = 1; g < noGenes; ++g) {
      if (genes[g].noFilteredSites < genes[shortest].noFilteredSites) shortest = g;
      if (genes[g].noFilteredSites > genes[longest].noFilteredSites) longest = g;
    }
    fprintf(out, "\tshortest gene [filtered (all)]: %lu (%lu)\n", genes[shortest].noFilteredSites,
            genes[shortest].noSites);
    fprintf(out, "\tlongest gene [filtered (all)]: %lu (%lu)\n", genes[longest].noFilteredSites,
            genes[longest].noSites);
  } else {
    // No genes: no average and no shortest or longest gene to divide or pick.
    fprintf(out, "\taverage gene length [filtered (all)]: %lg (%lg)\n", 0.0, 0.0);
    fprintf(out, "\tshortest gene [filtered (all)]: %u (%u)\n", 0u, 0u);
    fprintf(out, "\tlongest gene [filtered (all)]: %u (%u)\n", 0u, 0u);
  }
  fprintf(out, "\tlist of gene lengths [filtered (all)]:\n");
  for (unsigned g = 0; g < noGenes; g += 10) {
    fprintf(out, "\t\t");
    for (unsigned i = g; i < noGenes && i < g + 10; ++i)
      fprintf(out, "%lu(%lu) ", genes[i].noFilteredSites, genes[i].noSites);
    fprintf(out, "\n");
  }
  fprintf(out, "information on patterns:\n");
  fprintf(out, "\tWP file name: %s\n", wpFileName);
  fprintf(out, "\tNGP file name: %s\n", ngpFileName);
  fprintf(out, "\ttotal number of unique (filtered) patterns: %u\n", noPatterns);
  fprintf(out, "\tlist of filtered patterns & their total count:\n");
  unsigned* counts = NewArray<unsigned>(noPatterns > 0 ? noPatterns : 1);
  CountPatterns(counts);
  for (unsigned p = 0; p < noPatterns; ++p) {
    for (unsigned j = 0; j < noLeaves; ++j)
      fprintf(out, j == 0 ? "\t\t%u " : "%u ", (unsigned)patterns[p].data[j]);
    fprintf(out, ": %u\n", counts[p]);
  }
  fprintf(out, "\tgene pattern profiles:\n");
  for (unsigned g = 0; g < noGenes; ++g) {
    fprintf(out, "\t\tgene #%u (%s):\n", g, genes[g].name);
    if (noPatterns == 0) continue;
    for (unsigned p = 0; p < noPatterns; ++p) counts[p] = 0;
    for (unsigned e = 0; e < genes[g].noPatterns; ++e)
      counts[genes[g].patternIndex[e]] = genes[g].patternCount[e];
    for (unsigned p = 0; p < noPatterns; p += 20) {
      fprintf(out, "\t\t\t");
      for (unsigned i = p; i < noPatterns && i < p + 20; ++i) fprintf(out, "%u ", counts[i]);
      fprintf(out, "\n");
    }
  }
  fprintf(out, "\n");
  delete[] counts;
}
