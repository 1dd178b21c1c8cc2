// Report file of a run: job statistics, then the sections of the tree, the
// data and the engine, and the reconstruction sections when asked for.
#include "app/stdafx.h"

#include <string>

#include "app/WriteOutput.h"
#include "tree/PhylTree.h"
#include "data/Alignment.h"
#include "em/EM.h"

void WriteRunningTime(FILE* out, long seconds) {
  // A clock set back during the run gives a negative difference; it is shown
  // as 0 seconds rather than as a huge unsigned number.
  long t = seconds < 0 ? 0 : seconds;
  if (t <= 60) {
    fprintf(out, "total running time: %u [sec]\n", (unsigned)t);
  } else if (t <= 3600) {
    fprintf(out, "total running time: %lg [min]\n", (double)t * (1.0 / 60.0));
  } else if (t <= 86400) {
    fprintf(out, "total running time: %lg [hours]\n", (double)t * (1.0 / 3600.0));
  } else {
    fprintf(out, "total running time: %lg [days]\n", (double)t * (1.0 / 86400.0));
  }
}

void WriteOutput(PhylTree& tree, Alignment& alignment, EM& engine, long seconds, char* project) {
  printf("writing output file\n");

  std::string reportName = std::string(project) + ".output.txt";
  FILE* report = fopen(reportName.c_str(), "w");
  if (report == nullptr) {
    printf("Warning:Tamsel:WriteOutput: The file %s cannot be opened\n", reportName.c_str());
    return;
  }

  fprintf(report, "------------------\n");
  fprintf(report, "%% Job Statistics:\n");
  fprintf(report, "------------------\n");
  WriteRunningTime(report, seconds);
  fprintf(report, "total number of iterations: %u\n\n", engine.iterations);

  tree.WriteToOutput(report, project);
  alignment.WriteToOutput(report);
  engine.WriteToOutput(report, tree, alignment);

  if (engine.ancestralReconstruction != 0) {
    tree.WriteAncestReconstToOutput(report, alignment);
    if (engine.ancestralReconstruction == 2) {
      std::string detailedName = std::string(project) + ".ar.txt";
      FILE* detailed = fopen(detailedName.c_str(), "w");
      if (detailed == nullptr) {
        printf("Warning:Tamsel:WriteOutput: The file %s cannot be opened\n", detailedName.c_str());
        fclose(report);
        return;
      }
      tree.WriteDetailedAncestReconst(detailed, alignment);
      fclose(detailed);
    }
  }
  fclose(report);
}
