// An exit() that returns to the fuzz target instead of ending the fuzzing
// process.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// The process-ending error paths of the libraries call exit(1); the targets
// are linked with -Wl,--wrap=exit, so those calls come here.  Inside a target
// (fuzzExitArmed) they jump back to it; anywhere else the real exit runs.
// Included by exactly one source of each fuzz target.
extern "C" void __real_exit(int status);
inline jmp_buf fuzzExitJump;
inline volatile bool fuzzExitArmed = false;
inline volatile int fuzzExitStatus = 0;
extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (fuzzExitArmed) {
    fuzzExitArmed = false;
    fuzzExitStatus = status;
    longjmp(fuzzExitJump, 1);
  }
  __real_exit(status);
  __builtin_unreachable();
}
