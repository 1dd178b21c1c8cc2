/*
 * Truncation and logarithmic derivative, both computed directly from their arguments.
 */
#include "app/stdafx.h"

#include "stats/DRV_general.h"

double fix(double x) noexcept
{
    // -2.5 gives -2 here, where floor would give -3.
    if (x < 0)
        return ceil(x);
    return floor(x);
}

double dln(const double* v)
{
    if (v[0] == 0) {
        fputs("Error:Dravnik:dln: cannot compute derivative when x == 0\n", stderr);
        exit(1);
    }
    return v[1] / v[0];
}
