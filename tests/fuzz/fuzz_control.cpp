// libFuzzer target of the control-file reader (see fuzz_targets.h).  The
// target works in a fresh temporary directory holding the fixture files; the
// project is "fz", so what a run writes never replaces a fixture.
#include "app/stdafx.h"

#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include "tests/fuzz/fuzz_memfile.h"
#include "tests/fuzz/fuzz_targets.h"

#ifndef TAMSEL_SOURCE_DIR
#error "TAMSEL_SOURCE_DIR must name the source tree (for the example fixtures)"
#endif

namespace {

// Blocks allocated while an input runs.  An input that ends through exit()
// leaves behind what the steps it interrupted owned (the posterior arrays of
// EM::Run, say), which nothing here can release: those of its blocks that
// are still live are then marked as kept, so that the leak check reports
// only what an input that returns leaks.
const size_t kMaxTracked = size_t(1) << 22;
const volatile void* tracked[kMaxTracked];
size_t noTracked = 0;
bool tracking = false;

void OnMalloc(const volatile void* block, size_t) {
  if (tracking && noTracked < kMaxTracked) tracked[noTracked++] = block;
}
void OnFree(const volatile void*) {}

void KeepLiveBlocks() {
  for (size_t i = 0; i < noTracked; ++i)
    if (__sanitizer_get_ownership(tracked[i])) __lsan_ignore_object(const_cast<const void*>(tracked[i]));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  char dir[] = "/tmp/tamsel-fuzz-control-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) abort();
  tamsel_fuzz::WriteControlFixtures(TAMSEL_SOURCE_DIR);
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (!tamsel_fuzz::ControlSmallEnough(data, size)) return 0;
  noTracked = 0;
  tracking = true;
  PhylTree* tree = new PhylTree;
  Alignment* alignment = new Alignment;
  EM* engine = new EM;
  if (setjmp(fuzzExitJump) != 0) {
    // exit() from a library: the objects may be half-built; they and what
    // the interrupted steps held are kept.
    tracking = false;
    KeepLiveBlocks();
    return 0;
  }
  fuzzExitArmed = true;
  tamsel_fuzz::ReplayControl(data, size, *tree, *alignment, *engine);
  fuzzExitArmed = false;
  tracking = false;
  delete engine;
  delete alignment;
  delete tree;
  return 0;
}
