#include "app/stdafx.h"

#include "stats/DRV_gammadist.h"
#include "stats/DRV_general.h"
#include "stats/DRV_normdist.h"

namespace {

const double kEps = 2.220446049250313e-16;      // 2^-52
const double kHalfEps = 1.1102230246251565e-16; // 2^-53

// Writes one library error line and ends the process.
[[noreturn]] void dravnikError(const char* msg)
{
    fputs(msg, stderr);
    exit(1);
}

} // namespace

// ln Gamma(x) by the rational Chebyshev approximations of W. J. Cody and
// K. E. Hillstrom on (0, 12] and the asymptotic series above 12.
double gammaln(double x)
{
    static const double d1 = -5.772156649015328605195174e-1;
    static const double p1[8] = {
        4.945235359296727046734888e0, 2.018112620856775083915565e2,
        2.290838373831346393026739e3, 1.131967205903380828685045e4,
        2.855724635671635335736389e4, 3.848496228443793359990269e4,
        2.637748787624195437963534e4, 7.225813979700288197698961e3};
    static const double q1[8] = {
        6.748212550303777196073036e1, 1.113332393857199323513008e3,
        7.738757056935398733233834e3, 2.763987074403340708898585e4,
        5.499310206226157329794414e4, 6.161122180066002127833352e4,
        3.635127591501940507276287e4, 8.785536302431013170870835e3};
    static const double d2 = 4.227843350984671393993777e-1;
    static const double p2[8] = {
        4.974607845568932035012064e0, 5.424138599891070494101986e2,
        1.550693864978364947665077e4, 1.847932904445632425417223e5,
        1.088204769468828767498470e6, 3.338152967987029735917223e6,
        5.106661678927352456275255e6, 3.074109054850539556250927e6};
    static const double q2[8] = {
        1.830328399370592604055942e2, 7.765049321445005871323047e3,
        1.331903827966074194402448e5, 1.136705821321969608938755e6,
        5.267964117437946917577538e6, 1.346701454311101692290052e7,
        1.782736530353274213975932e7, 9.533095591844353613395747e6};
    static const double d4 = 1.791759469228055000094023e0;
    static const double p4[8] = {
        1.474502166059939948905062e4, 2.426813369486704502836312e6,
        1.214755574045093227939592e8, 2.663432449630976949898078e9,
        2.940378956634553899906876e10, 1.702665737765398868392998e11,
        4.926125793377430887588120e11, 5.606251856223951465078242e11};
    static const double q4[8] = {
        2.690530175870899333379843e3, 6.393885654300092398984238e5,
        4.135599930241388052042842e7, 1.120872109616147941376570e9,
        1.488613728678813811542398e10, 1.016803586272438228077304e11,
        3.417476345507377132798597e11, 4.463158187419713286462081e11};
    static const double c[7] = {
        -1.910444077728e-3, 8.4171387781295e-4, -5.952379913043012e-4,
        7.93650793500350248e-4, -2.777777777777681622553e-3,
        8.333333333333333331554247e-2, 5.7083835261e-3};

    if (x < 0)
        dravnikError("Error:Dravnik:gammaln: negative argument\n");

    double y, xnum, xden;
    if (x <= kEps)
        return -log(x);
    if (x <= 0.5) {
        y = x;
        xnum = 0;
        xden = 1;
        for (int i = 0; i < 8; i++) {
            xnum = xnum * y + p1[i];
            xden = xden * y + q1[i];
        }
        return x * ((xnum / xden) * x + d1) - log(x);
    }
    if (x <= 0.6796875) {
        y = (x - 0.5) - 0.5;
        xnum = 0;
        xden = 1;
        for (int i = 0; i < 8; i++) {
            xnum = xnum * y + p2[i];
            xden = xden * y + q2[i];
        }
        return y * ((xnum / xden) * y + d2) - log(x);
    }
    if (x <= 1.5) {
        y = (x - 0.5) - 0.5;
        xnum = 0;
        xden = 1;
        for (int i = 0; i < 8; i++) {
            xnum = xnum * y + p1[i];
            xden = xden * y + q1[i];
        }
        return y * ((xnum / xden) * y + d1);
    }
    if (x <= 4) {
        y = x - 2;
        xnum = 0;
        xden = 1;
        for (int i = 0; i < 8; i++) {
            xnum = xnum * y + p2[i];
            xden = xden * y + q2[i];
        }
        return y * ((xnum / xden) * y + d2);
    }
    if (x <= 12) {
        y = x - 4;
        xnum = 0;
        xden = -1;
        for (int i = 0; i < 8; i++) {
            xnum = xnum * y + p4[i];
            xden = xden * y + q4[i];
        }
        return d4 + y * (xnum / xden);
    }
    // x > 12 (and NaN): asymptotic series; overflows to +inf by itself,
    // except at +inf itself, where inf - inf would give NaN.
    if (x == INFINITY)
        return INFINITY;
    double ysq = 1 / (x * x);
    double r = c[6];
    for (int i = 0; i < 6; i++)
        r = r * ysq + c[i];
    r = r / x;
    double lx = log(x);
    return ((r + 0.9189385332046728) - 0.5 * lx) + x * (lx - 1);
}

// Digamma function: asymptotic expansion with upward recurrence.
double psi(double x)
{
    static const double B[22] = {
        1, -0.5, 0.16666666666666666, -0.03333333333333333, 0.023809523809523808,
        -0.03333333333333333, 0.07575757575757576, -0.2531135531135531,
        1.1666666666666667, -7.092156862745098, 54.971177944862156,
        -529.1242424242424, 6192.123188405797, -86580.25311355312,
        1425517.1666666667, -27298231.067816094, 601580873.9006424,
        -15116315767.092157, 429614643061.1667, -13711655205088.332,
        488332318973593.2, -1.9296579341940068e16};

    if (x < 0)
        dravnikError("Error:Dravnik:psi: negative argument\n");
    if (x == 0)
        dravnikError("Error:Dravnik:psi: zero argument\n");

    // Smallest argument of the asymptotic series (9), fixed on the first call.
    // A plain flag (the program is single-threaded) keeps the unit free of
    // the runtime's guard functions.
    static bool haveXMIN = false;
    static double XMIN;
    if (!haveXMIN) {
        XMIN = fix((log10(2.0) * 53 - 3) * 0.4 + 3.5) + 1;
        haveXMIN = true;
    }

    if (x < kHalfEps)
        return -1 / x;

    int n = 0;
    double y = x;
    if (x < XMIN) {
        n = (int)(XMIN - fix(x));
        y = x + n;
    }

    double tol = kHalfEps * (0.5 / y);
    double t = 1 / (y * y);
    double tk = 0.5 * t;
    double s = tk / 6;
    if (fabs(s) >= tol) {
        double f = 2;
        for (int k = 3; k <= 21; k++) {
            tk = tk * (f / (f + 2)) * t;
            double term = B[k] * tk;
            if (fabs(term) < tol)
                break;
            s = s + term;
            f = f + 2;
        }
    }

    double r = 0.5 / y + s;
    for (int j = n - 1; j >= 0; j--)
        r = r + 1 / (x + j);
    return log(y) - r;
}

// Regularised lower incomplete gamma function P(a, x) with dP/da: power
// series below a + 1, renormalised continued fraction for the upper tail
// (carried with its first two derivatives in a) from a + 1 on.
void gammainc(double x, double a, double& P, double& dPda)
{
    const double tol = 2.220446049250313e-14; // 100 eps
    const double maxFractionSteps = 100000;

    if (a < 0)
        dravnikError("Error:Dravnik:gammainc: negative argument\n");

    // Huge shapes: normal approximation maps onto shape 2^20.
    if (a > 1048576) {
        double v = sqrt(1048576 / a) * (x - a) + 1048576;
        x = (v > 0) ? v : 0; // NaN becomes 0
        a = 1048576;
    }

    if (x == INFINITY) {
        // The whole distribution lies below an infinite limit; the
        // continued fraction would give NaN (0 * inf) here.
        P = 1;
        dPda = 0;
    } else if (x < a + 1 && x != 0) {
        double ap = a, del = 1, sum = 1, dd = 0, dsum = 0;
        do {
            ap = ap + 1;
            del = del * x / ap;
            dd = (dd * x - del) / ap;
            sum = sum + del;
            dsum = dsum + dd;
        } while (fabs(del) >= fabs(sum) * tol);
        double lx = log(x);
        double e = exp(a * lx - x - gammaln(a + 1));
        if (sum * e > 1 && x > 0)
            P = 1;
        else
            P = sum * e;
        dPda = (dsum + (lx - psi(a + 1)) * sum) * e;
    } else if (x >= a + 1) {
        double a0 = 1, b0 = 0, b1 = a, fac = 1 / x;
        double da0 = 0, db0 = 0, da1 = 0, db1 = 1;
        double d2a0 = 0, d2b0 = 0, d2a1 = 0, d2b1 = 0;
        double n = 0, prev = 0;
        double g, dg, d2g;
        for (;;) {
            n = n + 1;
            double ana = n - a;
            d2b0 = fac * (d2b1 - 2 * db0 + d2b0 * ana);
            d2a0 = fac * (d2a1 - 2 * da0 + d2a0 * ana);
            db0 = fac * (db1 - b0 + db0 * ana);
            da0 = fac * (da1 - a0 + da0 * ana);
            b0 = (b1 + b0 * ana) * fac;
            a0 = 1 + a0 * ana * fac;

            double nf = fac * n;
            d2b1 = d2b1 * nf + x * d2b0;
            d2a1 = d2a1 * nf + x * d2a0;
            db1 = db1 * nf + x * db0;
            da1 = da1 * nf + x * da0;
            b1 = b1 * nf + x * b0;

            fac = 1 / (x * a0 + n);
            g = b1 * fac;
            dg = (db1 - da1 * g) * fac;
            d2g = (d2b1 - d2a1 * g - 2 * da1 * dg) * fac;

            // The second derivative converges last; a NaN also stops.
            if (!(fabs(d2g - prev) > fabs(d2g) * tol))
                break;
            // For shapes above about 1e5 far in the upper tail the rounding
            // noise of d2g can stay above the tolerance for ever, long after g
            // and dg have converged: stop there instead of hanging.  Shapes
            // up to several thousand converge within about a thousand steps.
            if (n >= maxFractionSteps)
                break;
            prev = d2g;
        }
        double lx = log(x);
        double Bx = exp(a * lx - x - gammaln(a + 1));
        P = 1 - g * Bx;
        dPda = -(lx - psi(a + 1)) * Bx * g - Bx * dg;
    } else if (x == 0) {
        P = 0;
        dPda = 0;
    }
    // A NaN x leaves P and dPda as they were.

    if (a == 0) {
        P = 1;
        dPda = -INFINITY;
    }
}

double gammapdf(double x, double a, double b)
{
    if (a <= 0)
        dravnikError("Error:Dravnik:gammapdf: shape parameter must be positive\n");
    if (b <= 0)
        dravnikError("Error:Dravnik:gammapdf: scale parameter must be positive\n");

    if (x < 0)
        return 0;
    double l;
    if (x == 0 && a == 1) {
        l = 0;
    } else {
        double m = x / b;
        l = ((a - 1) * log(m) - m) - gammaln(a);
    }
    return exp(l) / b;
}

double gammacdf(double x, double a, double b)
{
    if (a <= 0)
        dravnikError("Error:Dravnik:gammacdf: shape parameter must be positive\n");
    if (b <= 0)
        dravnikError("Error:Dravnik:gammacdf: scale parameter must be positive\n");

    if (x == 0)
        return 0;
    // gammainc leaves its outputs untouched for a NaN limit: start them as NaN.
    double P = NAN, dPda = NAN;
    gammainc(x / b, a, P, dPda);
    return P;
}

// Gamma quantile by Newton's method on the scale-1 distribution, started at
// the quantile of the lognormal distribution with the same mean and variance.
double gammainv(double p, double a, double b)
{
    const int max_iter = 500;

    if (p < 0 || p >= 1)
        dravnikError("Error:Dravnik:gammainv: percentile must be in [0,1)\n");

    // Relative tolerance (2^-52)^0.75 = 2^-39, fixed on the first call.
    static bool haveReltol = false;
    static double reltol;
    if (!haveReltol) {
        reltol = pow(kEps, 0.75);
        haveReltol = true;
    }

    if (p == 0)
        return 0;

    double s2 = log(1 + a) - log(a);
    double mu = log(a) - 0.5 * s2;
    double x = exp(mu - sqrt(2 * s2) * erfcinv(2 * p));

    if (reltol * x >= 1 || std::isnan(x))
        return x * b;

    for (int i = 1;; i++) {
        if (i > max_iter)
            dravnikError("Error:Dravnik:gammainv: too many iterations\n");
        double F = gammacdf(x, a, 1);
        double f = gammapdf(x, a, 1);
        if (!(f > DBL_MIN))
            f = DBL_MIN;
        double h = (F - p) / f;
        double xnew = x - h;
        if (!(xnew > 0)) {
            xnew = x / 10;
            h = x - xnew;
        }
        x = xnew;
        if (!(fabs(h) > reltol * xnew))
            return xnew * b;
    }
}

double gammarnd(double a, double b)
{
    double u;
    do {
#ifdef TAMSEL_UNIT_OBJECT
        u = rand() / 2147483647.0;
#else
        u = rand() * 4.656612875245797e-10;
#endif
    } while (u == 1); // rand() returned RAND_MAX: draw again
    return gammainv(u, a, b);
}
