// Per-iteration record of how far each parameter and the log likelihood moved.
#pragma once

class ParameterConvergence {
public:
    double p0;
    double theta;
    double phi;
    double eta;
    double xi;
    double nu;
    double llambda;
    double glambda;
    double maxChange;
    double likelihoodChange;

    ParameterConvergence();
    ~ParameterConvergence();

    // Clears the eight parameter changes and maxChange; keeps likelihoodChange.
    void ResetParameters();

    // Rule O: overwrite the field with the relative change.
    void UpdateP0(double newValue, double oldValue);
    void UpdateNu(double newValue, double oldValue);
    void UpdateLLambda(double newValue, double oldValue);
    void UpdateGLambda(double newValue, double oldValue);

    // Rule M: keep the largest relative change (phi and xi divide by old + 2^-52).
    void UpdateTheta(double newValue, double oldValue);
    void UpdatePhi(double newValue, double oldValue);
    void UpdateEta(double newValue, double oldValue);
    void UpdateXi(double newValue, double oldValue);

    // likelihoodChange = (old - new) / old, signed.
    void UpdateLikelihood(double newLogLikelihood, double oldLogLikelihood);

    bool isConverged(double likelihoodTolerance, double parameterTolerance);
    // 1 (p0) .. 8 (g-lambda) for the first field above the tolerance, else 0.
    unsigned short WhoDidNotConverge(double parameterTolerance);

private:
    ParameterConvergence(const ParameterConvergence&);
    ParameterConvergence& operator=(const ParameterConvergence&);
    void overwrite(double& field, double r);
    void raise(double& field, double r);
};
