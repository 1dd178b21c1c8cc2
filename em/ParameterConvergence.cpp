/*
 * Turns old and new parameter values into relative changes and decides from them whether a fit has
 * settled. Parameter updates pass through overwrite or raise, which also feed maxChange, the
 * running maximum that isConverged tests beside the likelihood change. That maximum only grows
 * between resets, so ResetParameters must precede a new round of updates, or an earlier large
 * change keeps blocking convergence.
 */
#include "app/stdafx.h"
#include "em/ParameterConvergence.h"

// 2^-52: keeps the divisor of phi and xi changes positive at an old value of 0.
static const double kConvergenceEps = 2.220446049250313e-16;

ParameterConvergence::ParameterConvergence()
    : p0(0), theta(0), phi(0), eta(0), xi(0), nu(0), llambda(0), glambda(0),
      maxChange(0), likelihoodChange(0) {}

ParameterConvergence::~ParameterConvergence() {}

void ParameterConvergence::ResetParameters() {
    p0 = 0;
    theta = 0;
    phi = 0;
    eta = 0;
    xi = 0;
    nu = 0;
    llambda = 0;
    glambda = 0;
    maxChange = 0;
}

// A change that is not a number fails every "greater than" and so never
// raises maxChange.
void ParameterConvergence::overwrite(double& field, double r) {
    // Storing a smaller r does not lower maxChange, which keeps the earlier peak.
    field = r;
    if (r > maxChange)
        maxChange = r;
}

void ParameterConvergence::raise(double& field, double r) {
    if (r > field) {
        field = r;
        // Nested because maxChange already covers any r that does not exceed the field.
        if (r > maxChange)
            maxChange = r;
    }
}

void ParameterConvergence::UpdateP0(double newValue, double oldValue) {
    overwrite(p0, fabs(newValue - oldValue) / oldValue);
}

void ParameterConvergence::UpdateNu(double newValue, double oldValue) {
    overwrite(nu, fabs(newValue - oldValue) / oldValue);
}

void ParameterConvergence::UpdateLLambda(double newValue, double oldValue) {
    overwrite(llambda, fabs(newValue - oldValue) / oldValue);
}

void ParameterConvergence::UpdateGLambda(double newValue, double oldValue) {
    overwrite(glambda, fabs(newValue - oldValue) / oldValue);
}

void ParameterConvergence::UpdateTheta(double newValue, double oldValue) {
    raise(theta, fabs(newValue - oldValue) / oldValue);
}

void ParameterConvergence::UpdatePhi(double newValue, double oldValue) {
    // An unchanged 0 gives 0 instead of 0/0, while 0 to 0.001 gives about 4.5e12.
    raise(phi, fabs(newValue - oldValue) / (oldValue + kConvergenceEps));
}

void ParameterConvergence::UpdateEta(double newValue, double oldValue) {
    raise(eta, fabs(newValue - oldValue) / oldValue);
}

void ParameterConvergence::UpdateXi(double newValue, double oldValue) {
    raise(xi, fabs(newValue - oldValue) / (oldValue + kConvergenceEps));
}

void ParameterConvergence::UpdateLikelihood(double newLogLikelihood, double oldLogLikelihood) {
    // With a negative old value a rise counts as positive: -100 to -99 gives -1 / -100 = 0.01.
    likelihoodChange = (oldLogLikelihood - newLogLikelihood) / oldLogLikelihood;
}

bool ParameterConvergence::isConverged(double likelihoodTolerance, double parameterTolerance) {
    // A change exactly equal to its tolerance still passes.
    if (maxChange > parameterTolerance)
        return false;
    if (likelihoodChange > likelihoodTolerance)
        return false;
    return true;
}

unsigned short ParameterConvergence::WhoDidNotConverge(double parameterTolerance) {
    // The order here fixes the returned codes, and the first field over the tolerance wins, not
    // the largest.
    const double fields[8] = {p0, theta, phi, eta, xi, nu, llambda, glambda};
    for (unsigned short i = 0; i < 8; i++)
        if (fields[i] > parameterTolerance)
            return (unsigned short)(i + 1);
    return 0;
}
