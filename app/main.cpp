#include "app/stdafx.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  fprintf(stderr, "Error:Tamsel:Main: the control-file reader is not built yet\n");
  return 1;
}
