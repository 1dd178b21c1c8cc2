// Common header of the Tamsel sources: the standard C library interfaces the
// program uses, and the build switches of its variants.
//
// Build switches (compile-time definitions):
//   TAMSEL_UNSEEDED     the unseeded programs: the random generator is never
//                       seeded, the control file has the single line
//                       "minimal lambda value", the model section has no
//                       constant form for theta and eta, and simulated genes
//                       are not named.
//   TAMSEL_UNIT_OBJECT  a separately delivered relocatable object of one
//                       source unit: uniform variates divide rand() by
//                       2147483647.0 and tree-file ages are divided by 1000.
#pragma once

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/timeb.h>
