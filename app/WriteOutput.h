// Writer of the run's report file (".output.txt") and, in the detailed
// reconstruction mode, of the detailed reconstruction file (".ar.txt").
#pragma once

#include <cstdio>

class PhylTree;
class Alignment;
class EM;

// Writes the report of a finished run; seconds is the elapsed running time.
// A report file that cannot be opened is a warning on standard output.
void WriteOutput(PhylTree& tree, Alignment& alignment, EM& engine, long seconds, char* project);

// Writes the running-time line of the job statistics for t elapsed seconds.
void WriteRunningTime(FILE* out, long seconds);
