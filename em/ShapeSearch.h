// The one-dimensional search of the two shape steps: downhill bracketing from
// the minimal shape and the current shape, then Brent's method inside the
// bracket.  The objective is any callable from a shape to a double; the
// engine passes its l-lambda or g-lambda objective, tests their own.
#pragma once

#include <cmath>
#include <cstdio>

namespace shape_search {

// 2^-52: the smallest magnitude of the bracketing parabola's divisor.
const double c_MinDivisor = 2.220446049250313e-16;
const double c_GOLD = 1.618033988749895;
const double c_CGOLD = 0.38196601125010515;
const double c_MinBisection = 0.001;    // smallest step away from the minimal shape
const double c_ExpansionLimit = 100.0;  // parabolic extrapolation reaches b + 100 (c - b)
const unsigned c_MaxBrentIterations = 100;

// Largest shape the bracketing tries.  An objective that still falls there
// has its minimiser far beyond the 5000 that bounds the step's result, and
// the rate categories are rendered without fail up to well beyond it: the
// gamma quantiles of every category count up to a few hundred meet their
// tolerance within a few Newton steps up to 10^5, while from about
// 2.4 * 10^5 on they fail to at scattered shapes.  A trial shape beyond the
// bound is taken at the bound instead; once the downhill end has reached it,
// the bracketing stops with its three points in order, the last the lowest.
// Brent's search then refines inside them when the first lies below 5000
// (the step's result is clamped to 5000); when it does not, the shape keeps
// its old value, as after any bracket that ends beyond 5000.
const double c_MaxTrialShape = 1e5;

// Bound on the downhill expansion passes, for an expansion that creeps: every
// pass moves the downhill end, by at least the golden ratio of the last
// interval when it extrapolates, so below c_MaxTrialShape it ends by its own
// test long before.
const unsigned c_MaxExpansions = 1000;

// The objective at a trial shape.  The rate categories are not defined at
// shapes of 0 or below: such a point (which the expansion reaches from a
// current shape below the minimal shape) is not evaluated and counts as
// infinitely bad, so that neither the bracketing nor Brent's search moves to
// it.
template <typename Objective>
double Evaluate(Objective& f, double lambda) {
    if (lambda <= 0.0) return HUGE_VAL;
    return f(lambda);
}

// Downhill bracketing from the minimal shape m and the current shape b,
// bisecting toward m while the objective rises from m to b, then expanding
// downhill by golden-ratio steps and parabolic extrapolation.  The search
// range does not bound the trial shapes (the caller clamps the result), and
// c_MaxTrialShape bounds only the downhill expansion: the point c and every
// trial shape after it.  The minimal and the current shape are evaluated as
// they are (the current one at m + 0.001 when it equals m), and so are the
// bisection's midpoints between them; a shape at or beyond the bound that
// the bisection leaves in place is the bracket alone.
template <typename Objective>
void Bracket(Objective& f, double m, double& a, double& b, double& c) {
    a = m;
    if (b == a) b = b + c_MinBisection;

    double fa = Evaluate(f, a);
    double fb = Evaluate(f, b);

    // Bisection toward m.  A current shape below m gives a midpoint below m,
    // so a rise from m to such a shape ends the bracket at m at once.
    while (fb > fa) {
        double mid = (b + a) * 0.5;
        if (a + c_MinBisection > mid) {
            b = a;
            c = a;
            return;
        }
        b = mid;
        double fm = Evaluate(f, mid);
        if (fm > fb) {
            a = mid;
            fa = fm;
            b = 2.0 * mid;
        } else {
            fb = fm;
        }
    }

    if (b >= c_MaxTrialShape) {
        // A shape at or beyond the bound after the bisection (a start the
        // user gave): the bracket is that shape alone.
        a = b;
        c = b;
        return;
    }
    c = b + c_GOLD * (b - a);
    if (c > c_MaxTrialShape) c = c_MaxTrialShape;
    double fc = Evaluate(f, c);
    if (!(fb > fc)) return;

    // A trial shape beyond the bound is taken at the bound; false when the
    // downhill end is there already, and the bracketing ends.
    auto bounded = [&c](double& u) {
        if (u <= c_MaxTrialShape) return true;
        if (c >= c_MaxTrialShape) return false;
        u = c_MaxTrialShape;
        return true;
    };
    for (unsigned passes = 0; fb > fc; ++passes) {
        // An expansion that would never end, or one that has reached the
        // largest trial shape: b, between a and c, is returned with the
        // downhill end c.
        if (passes >= c_MaxExpansions) return;
        double r = (b - a) * (fb - fc);
        double q = (b - c) * (fb - fa);
        double qr = q - r;
        double s = fabs(qr) > c_MinDivisor ? fabs(qr) : c_MinDivisor;
        if (!(qr >= 0.0)) s = -s;
        double u = b - ((b - c) * q - (b - a) * r) / (2.0 * s);
        double ulim = b + c_ExpansionLimit * (c - b);
        double fu;
        if ((b - u) * (u - c) > 0.0) {
            fu = Evaluate(f, u);
            if (fu < fc) {
                a = b;
                b = u;
                return;
            } else if (fu > fb) {
                c = u;
                return;
            }
            u = c + c_GOLD * (c - b);
            if (!bounded(u)) return;
            fu = Evaluate(f, u);
        } else if ((c - u) * (u - ulim) > 0.0) {
            if (!bounded(u)) return;
            fu = Evaluate(f, u);
            if (fu < fc) {
                b = c;
                c = u;
                u = c + c_GOLD * (c - b);
                fb = fc;
                fc = fu;
                if (!bounded(u)) return;
                fu = Evaluate(f, u);
            }
        } else if ((u - ulim) * (ulim - c) >= 0.0) {
            u = ulim;
            if (!bounded(u)) return;
            fu = Evaluate(f, u);
        } else {
            u = c + c_GOLD * (c - b);
            if (!bounded(u)) return;
            fu = Evaluate(f, u);
        }
        a = b;
        b = c;
        c = u;
        fa = fb;
        fb = fc;
        fc = fu;
    }
}

// Brent's method on [min(a, c), max(a, c)] from b: the minimiser into xmin,
// the objective there as the result.
template <typename Objective>
double Brent(Objective& f, double a, double b, double c, double& xmin) {
    double lo = a < c ? a : c;
    double hi = a > c ? a : c;
    double x = b, w = b, v = b;
    double fx = Evaluate(f, x);
    double fw = fx, fv = fx;
    double e = 0.0, d = 0.0;

    for (unsigned iter = 1; iter <= c_MaxBrentIterations; ++iter) {
        double xm = (lo + hi) * 0.5;
        double tol1 = fabs(x) * 1e-8 + 1e-10;
        double tol2 = 2.0 * tol1;
        if (tol2 - (hi - lo) * 0.5 >= fabs(x - xm)) {
            xmin = x;
            return fx;
        }
        bool golden = true;
        if (fabs(e) > tol1) {
            double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0) p = -p;
            q = fabs(q);
            double etemp = e;
            e = d;
            if (!(fabs(p) >= fabs(0.5 * q * etemp) || p <= q * (lo - x) || p >= q * (hi - x))) {
                d = p / q;
                double u = x + d;
                if (u - lo < tol2 || hi - u < tol2) d = (xm - x >= 0.0) ? tol1 : -tol1;
                golden = false;
            }
        }
        if (golden) {
            e = (x >= xm) ? lo - x : hi - x;
            d = c_CGOLD * e;
        }
        double u = (fabs(d) >= tol1) ? x + d : x + ((d >= 0.0) ? tol1 : -tol1);
        double fu = Evaluate(f, u);
        if (fu <= fx) {
            if (u >= x) lo = x; else hi = x;
            v = w; w = x; x = u;
            fv = fw; fw = fx; fx = fu;
        } else {
            if (u < x) lo = u; else hi = u;
            if (fu <= fw || w == x) {
                v = w; w = u;
                fv = fw; fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    fputs("Error:Tamsel:BrentQL: Too many iterations\n", stderr);
    xmin = x;
    return fx;
}

}  // namespace shape_search
