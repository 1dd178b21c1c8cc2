// libFuzzer target of the phyl tree reader (see fuzz_targets.h).
#include "app/stdafx.h"

#include "tests/fuzz/fuzz_memfile.h"
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  tamsel_fuzz::ReplayPhyl(data, size);
  return 0;
}
