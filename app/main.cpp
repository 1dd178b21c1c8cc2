// Entry point of the Tamsel programs: command line, floating-point mode,
// clock and seed, project name, then the run: control file, estimation,
// report and the marker file "done.txt".
#include "app/stdafx.h"

#include <string>

#include <xmmintrin.h>

#include "tree/PhylTree.h"
#include "data/Alignment.h"
#include "em/EM.h"
#include "app/ReadInput.h"
#include "app/WriteOutput.h"

// The project name is the control file's path without its extension, the
// directory part kept: the path is cut at its last "."; if what is left still
// holds a ".", it is cut there a second time; otherwise the name "input" is
// replaced by "project".  A path without any "." is taken whole before the
// same rules apply.
static std::string ProjectName(const std::string& path) {
  std::string project = path;
  size_t dot = project.rfind('.');
  if (dot != std::string::npos) project.erase(dot);
  dot = project.rfind('.');
  if (dot != std::string::npos) {
    project.erase(dot);
  } else if (project == "input") {
    project = "project";
  }
  return project;
}

int main(int argc, char** argv) {
  // Flush-to-zero (bit 15) and denormals-are-zero (bit 6): every computation
  // of the system assumes denormal results and operands are read as zero.
  _mm_setcsr(_mm_getcsr() | 0x8000u | 0x0040u);
  // Memory that cannot be had ends the run with one message and status 1.
  std::set_new_handler(OutOfMemory);

  if (argc < 2) {
    fprintf(stderr, "Error:Tamsel:Main: No input file was specified\n");
    return 1;
  }
  if (argc > 2) {
    fprintf(stderr, "Error:Tamsel:Main: Too many input arguments\n");
    return 1;
  }

  time_t start = time(nullptr);
  struct timeb now;
  // ftime is the clock the seed is defined on (seconds and milliseconds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ftime(&now);
#pragma GCC diagnostic pop
#ifndef TAMSEL_UNSEEDED
  // Seconds cut to 32 bits, times 1000 plus milliseconds, modulo 2^32.
  unsigned seed = (unsigned)now.time * 1000u + (unsigned)now.millitm;
  srandom(seed);
#else
  (void)now;
#endif

  PhylTree tree;
  Alignment alignment;
  EM engine;

  // Held as strings: paths and project names of any length are safe; an
  // output name the file system refuses is a file that cannot be opened.
  std::string path = argv[1];
  std::string project = ProjectName(path);

  FILE* control = fopen(path.c_str(), "r");
  if (control == nullptr) {
    fprintf(stderr, "Error:Tamsel:Main: The input file %s cannot be found\n", path.c_str());
    return 1;
  }

  bool ok = ReadInput(tree, alignment, engine, control, &project[0]);
  fclose(control);
  if (!ok) return 1;

  if (!engine.Run(alignment, tree, &project[0])) return 1;

  long seconds = (long)(time(nullptr) - start);
  WriteOutput(tree, alignment, engine, seconds, &project[0]);

  FILE* done = fopen("done.txt", "w");
  if (done == nullptr) {
    fprintf(stderr, "Error:Tamsel:Main: The file 'done.txt' cannot be opened\n");
    return 1;
  }
  fclose(done);
  return 0;
}
