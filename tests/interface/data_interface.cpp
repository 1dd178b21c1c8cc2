// The project's Pattern and Alignment as an outside program sees them: the
// interface harness's own declarations (none of the project's headers is
// included), linked against the project's 32-bit data library instead of the
// harness's definitions.  Every documented operation of the two classes is
// referenced by its address, so that one defined with another signature
// makes the link fail; a short round trip through the two pattern files
// checks that the operations work on objects laid out as declared.
#include <cstdio>
#include <cstring>

#include "declarations.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

// Pattern::operator[] is not among them: the project defines it in its
// header, inline, and no unit calls it out of line.
void ReferenceDataOperations() {
  KEEP(void (Pattern::*)(const Pattern&, unsigned), Pattern::Copy);
  KEEP(void (Pattern::*)(char*, unsigned), Pattern::SetPattern);
  KEEP(unsigned (Pattern::*)(unsigned), Pattern::CountUnknowns);
  KEEP(unsigned (Pattern::*)(unsigned), Pattern::CountOnes);
  KEEP(unsigned (Pattern::*)(unsigned), Pattern::CountZeros);

  KEEP(void (Alignment::*)(unsigned, unsigned), Alignment::Allocate);
  KEEP(bool (Alignment::*)(char*), Alignment::PassFilter);
  KEEP(void (Alignment::*)(), Alignment::ReAllocatePattern);
  KEEP(void (Alignment::*)(char*, unsigned), Alignment::AddPattern);
  KEEP(void (Alignment::*)(), Alignment::DefaultGeneNames);
  KEEP(void (Alignment::*)(), Alignment::AllocateAncestReconst);
  KEEP(void (Alignment::*)(unsigned*&), Alignment::CountPatterns);
  KEEP(void (Alignment::*)(FILE*, FILE*, unsigned), Alignment::ReadWpNgp);
  KEEP(void (Alignment::*)(FILE*, FILE*), Alignment::WriteToTxt);
  KEEP(void (Alignment::*)(FILE*), Alignment::WriteToOutput);
}

void CheckRoundTrip() {
  Pattern source, copy;
  char states[3] = {1, 2, 0};
  source.SetPattern(states, 3);
  copy.Copy(source, 3);
  Check(copy.data != source.data && memcmp(copy.data, states, 3) == 0 && copy.CountOnes(3) == 1 &&
            copy.CountUnknowns(3) == 1 && copy.CountZeros(3) == 1,
        "Pattern: copy and counts");

  Alignment simulated;
  simulated.Allocate(3, 2);
  char s101[3] = {1, 0, 1}, s011[3] = {0, 1, 1};
  simulated.AddPattern(s101, 0);
  simulated.AddPattern(s101, 0);
  simulated.AddPattern(s011, 1);
  simulated.AddPattern(s101, 1);
  simulated.DefaultGeneNames();
  unsigned totals[2] = {0, 0};
  unsigned* out = totals;
  simulated.CountPatterns(out);
  Check(simulated.noPatterns == 2 && simulated.noSites == 4 && totals[0] == 3 && totals[1] == 1,
        "AddPattern and CountPatterns");

  FILE* wp = tmpfile();
  FILE* ngp = tmpfile();
  simulated.WriteToTxt(wp, ngp);
  rewind(wp);
  rewind(ngp);
  Alignment read;
  read.ReadWpNgp(wp, ngp, 3);
  fclose(wp);
  fclose(ngp);
  Check(read.noGenes == 2 && read.noPatterns == 2 && read.noSites == 4 &&
            strcmp(read.genes[1].name, simulated.genes[1].name) == 0 &&
            read.genes[1].noPatterns == 2,
        "WriteToTxt and ReadWpNgp: round trip");

  read.AllocateAncestReconst();
  Check(read.ancestPresent != nullptr && read.ancestEvents != nullptr &&
            read.ancestPresent[1][4] == 0.0,
        "AllocateAncestReconst: zeroed tables");
  FILE* report = tmpfile();
  read.WriteToOutput(report);
  Check(ftell(report) > 0, "WriteToOutput writes the data section");
  fclose(report);
}

}  // namespace

int main() {
  ReferenceDataOperations();
  CheckRoundTrip();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
