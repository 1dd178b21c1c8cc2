// How each model parameter is started: a method word per parameter and the
// numbers that the random starts use.
#pragma once

class ParameterInit {
 public:
  char p0Method[64];       // "observed", "rand" or "fixed"
  char thetaMethod[64];    // "rand" or "fixed"
  char phiMethod[64];      // "dollo" or "fixed"
  char etaMethod[64];      // "rand" or "fixed"
  char xiMethod[64];       // "dollo" or "fixed"
  char nuMethod[64];       // "observed", "rand" or "fixed"
  char llambdaMethod[64];  // "rand" or "fixed"
  char glambdaMethod[64];  // "rand" or "fixed"
  double p0;       // lower bound of the uniform random start of p0
  double theta;    // mean of the exponential random start of theta
  double eta;      // random-start parameter of eta as read from the control file
  double nu;       // lower bound of the uniform random start of nu
  double llambda;  // mean of the truncated exponential random start of l-lambda
  double glambda;  // mean of the truncated exponential random start of g-lambda

  ParameterInit();
  ~ParameterInit();
};
