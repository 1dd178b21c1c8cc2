#include "app/stdafx.h"

#include "stats/DRV_utils.h"

double sexp(double x)
{
    double e = exp(x);
    // Overflow and NaN give 0 so that the recursions never see inf or NaN.
    if (std::isfinite(e))
        return e;
    return 0;
}
