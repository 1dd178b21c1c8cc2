#include "app/stdafx.h"

#include "stats/DRV_normdist.h"
#include "stats/DRV_general.h"

// Rational Chebyshev approximations of erf, erfc and exp(x^2) erfc(x) after
// W. J. Cody, without the cuts for tiny, large and very negative arguments.
double erfcore(double x, unsigned short type) noexcept
{
    static const double a[5] = {
        3.16112374387056560e0, 1.13864154151050156e2, 3.77485237685302021e2,
        3.20937758913846947e3, 1.85777706184603153e-1};
    static const double b[4] = {
        2.36012909523441209e1, 2.44024637934444173e2, 1.28261652607737228e3,
        2.84423683343917062e3};
    static const double c[9] = {
        5.64188496988670089e-1, 8.88314979438837594e0, 6.61191906371416295e1,
        2.98635138197400131e2, 8.81952221241769090e2, 1.71204761263407058e3,
        2.05107837782607147e3, 1.23033935479799725e3, 2.15311535474403846e-8};
    static const double d[8] = {
        1.57449261107098347e1, 1.17693950891312499e2, 5.37181101862009858e2,
        1.62138957456669019e3, 3.29079923573345963e3, 4.36261909014324716e3,
        3.43936767414372164e3, 1.23033935480374942e3};
    static const double p[6] = {
        3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
        1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
    static const double q[5] = {
        2.56852019228982242e0, 1.87295284992346725e0, 5.27905102951428412e-1,
        6.05183413124413191e-2, 2.33520497626869185e-3};
    const double sqrpi = 0.5641895835477563; // 1 / sqrt(pi)
    const double thresh = 0.46875;
    const double xbig = 4;

    double y = fabs(x);
    double r = NAN; // a NaN argument enters no branch
    double ysq, xnum, xden, del;

    if (y <= thresh) {
        // erf(x) on [-0.46875, 0.46875]
        ysq = y * y;
        xnum = a[4] * ysq;
        xden = ysq;
        for (int i = 0; i < 3; i++) {
            xnum = (xnum + a[i]) * ysq;
            xden = (xden + b[i]) * ysq;
        }
        r = x * (xnum + a[3]) / (xden + b[3]);
        if (type != 0)
            r = 1 - r;
        if (type == 2)
            r = exp(ysq) * r;
        return r;
    } else if (y <= xbig) {
        // scaled erfc(y) on (0.46875, 4]
        xnum = c[8] * y;
        xden = y;
        for (int i = 0; i < 7; i++) {
            xnum = (xnum + c[i]) * y;
            xden = (xden + d[i]) * y;
        }
        r = (xnum + c[7]) / (xden + d[7]);
        if (type != 2) {
            // exp(-y^2) split so that the large part is exact
            ysq = fix(y * 16) / 16;
            del = (y - ysq) * (y + ysq);
            r = exp(-ysq * ysq) * exp(-del) * r;
        }
    } else if (y > xbig) {
        // scaled erfc(y) above 4
        ysq = 1 / (y * y);
        xnum = p[5] * ysq;
        xden = ysq;
        for (int i = 0; i < 4; i++) {
            xnum = (xnum + p[i]) * ysq;
            xden = (xden + q[i]) * ysq;
        }
        r = ysq * (xnum + p[4]) / (xden + q[4]);
        r = (sqrpi - r) / y;
        if (type != 2) {
            ysq = fix(y * 16) / 16;
            del = (y - ysq) * (y + ysq);
            r = exp(-ysq * ysq) * exp(-del) * r;
            if (!std::isfinite(r)) // erfc(+inf) = 0
                r = 0;
        }
    }

    // Results for negative arguments and for erf from erfc(|x|).
    if (type == 0) {
        if (x > thresh)
            r = (0.5 - r) + 0.5;
        if (x < -thresh)
            r = (r - 0.5) - 0.5;
    } else if (type == 1) {
        if (x < -thresh)
            r = 2 - r;
    } else {
        if (x < -thresh) {
            ysq = fix(x * 16) / 16;
            del = (x - ysq) * (x + ysq);
            r = 2 * (exp(ysq * ysq) * exp(del)) - r;
        }
    }
    return r;
}

// The program's only erfc: C linkage under the math library's name.
extern "C" double erfc(double x) noexcept
{
    return erfcore(x, 1);
}

// Inverse of erfc: a rational approximation of the inverse normal
// distribution function (rescaled for erfc) refined by one Halley step.
double erfcinv(double y)
{
    static const double a[6] = {
        0.01370600482778535, -0.3051415712357203, 1.524304069216834,
        -3.057303267970988, 2.710410832036097, -0.8862269264526915};
    static const double b[5] = {
        -0.05319931523264068, 0.6311946752267222, -2.432796560310728,
        4.175081992982483, -3.32017038822143};
    static const double c[6] = {
        0.005504751339936943, 0.2279687217114118, 1.697592457770869,
        1.80293316878195, -3.093354679843504, -2.077595676404383};
    static const double d[4] = {
        0.007784695709041462, 0.3224671290700398, 2.445134137142996,
        3.754408661907416};
    const double ylow = 0.0485;
    const double yhigh = 1.9515;

    if (y <= 0 || y >= 2) {
        fputs("Error:Dravnik:erfcinv: argument must be in (0,2)\n", stderr);
        exit(1);
    }

    double z = NAN; // a NaN argument fits no region
    double q, r, t;
    if (ylow <= y && y <= yhigh) {
        q = y - 1;
        r = q * q;
        z = q * (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5])
            / (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    } else if (0 < y && y < ylow) {
        t = sqrt(-2 * log(y / 2));
        z = (((((c[0] * t + c[1]) * t + c[2]) * t + c[3]) * t + c[4]) * t + c[5])
            / ((((d[0] * t + d[1]) * t + d[2]) * t + d[3]) * t + 1);
    } else if (yhigh < y && y < 2) {
        t = sqrt(-2 * log(1 - y / 2));
        z = -(((((c[0] * t + c[1]) * t + c[2]) * t + c[3]) * t + c[4]) * t + c[5])
            / ((((d[0] * t + d[1]) * t + d[2]) * t + d[3]) * t + 1);
    }

    // One Halley step on erfc(z) = y; 1.1283791670955126 is 2 / sqrt(pi).
    double u = (erfc(z) - y) / (-1.1283791670955126 * exp(-z * z));
    z = z - u / (1 + z * u);
    return z;
}
