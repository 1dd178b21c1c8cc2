// Prints the size of every interface class and the offset and width of each
// of its fields as the project's own headers lay them out (32-bit build);
// the interface harness prints the same list from its own declarations.
#include <cstddef>
#include <cstdio>

#include "data/Alignment.h"
#include "data/GenePatterns.h"
#include "data/Pattern.h"
#include "em/ParameterConvergence.h"
#include "model/EvolModel.h"
#include "model/GammaDist.h"
#include "model/InvGammaDist.h"
#include "model/ParameterInit.h"
#include "model/ParameterStatus.h"
#include "tree/PhylTree.h"

int main() {
#define LAYOUT_CLASS(c) printf("%s size %u\n", #c, (unsigned)sizeof(c));
#define LAYOUT_FIELD(c, f)                                               \
  printf("%s.%s offset %u width %u\n", #c, #f, (unsigned)offsetof(c, f), \
         (unsigned)sizeof(((c*)nullptr)->f));
#include "layout_fields.h"
  return 0;
}
