// Reader of the positional control file: fills the tree, the data and the
// engine (or builds a random tree and simulates a data set) before a run.
#pragma once

#include <cstdio>

class PhylTree;
class Alignment;
class EM;

// Reads the open control file from its first line to its last positional
// line (52 lines, 51 in the unseeded programs) and stores every setting in
// the three objects. Returns true on success; false after exactly one error
// message on standard error. The caller closes the control file.
bool ReadInput(PhylTree& tree, Alignment& alignment, EM& engine, FILE* control, char* project);
