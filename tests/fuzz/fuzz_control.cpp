// libFuzzer target of the control-file reader (see fuzz_targets.h).  The
// target works in a fresh temporary directory holding the fixture files; the
// project is "fz", so what a run writes never replaces a fixture.
#include "app/stdafx.h"

#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include "tests/fuzz/fuzz_memfile.h"
#include "tests/fuzz/fuzz_targets.h"

#ifndef TAMSEL_SOURCE_DIR
#error "TAMSEL_SOURCE_DIR must name the source tree (for the example fixtures)"
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/tamsel-fuzz-control-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) abort();
  tamsel_fuzz::WriteControlFixtures(TAMSEL_SOURCE_DIR);
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (!tamsel_fuzz::ControlSmallEnough(data, size)) return 0;
  PhylTree* tree = new PhylTree;
  Alignment* alignment = new Alignment;
  EM* engine = new EM;
  if (setjmp(fuzzExitJump) != 0) {
    // exit() from a library: the objects may be half-built; they are kept.
    __lsan_ignore_object(tree);
    __lsan_ignore_object(alignment);
    __lsan_ignore_object(engine);
    return 0;
  }
  fuzzExitArmed = true;
  tamsel_fuzz::ReplayControl(data, size, *tree, *alignment, *engine);
  fuzzExitArmed = false;
  delete engine;
  delete alignment;
  delete tree;
  return 0;
}
