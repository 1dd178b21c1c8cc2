// libFuzzer target of the pattern file and pattern counts file reader (see
// fuzz_targets.h for the layout of an input).
#include "app/stdafx.h"

#include "tests/fuzz/fuzz_memfile.h"
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  tamsel_fuzz::ReplayPatterns(data, size);
  return 0;
}
