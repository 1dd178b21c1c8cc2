#include "app/stdafx.h"

#include "model/ParameterInit.h"

ParameterInit::ParameterInit()
    : p0(0.95), theta(1.0), eta(1.5), nu(0.8), llambda(1.0), glambda(1.0) {
  // The control-file reader sets every method word; until then they are
  // empty, so that no start reads characters that nothing wrote.
  memset(p0Method, 0, sizeof(p0Method));
  memset(thetaMethod, 0, sizeof(thetaMethod));
  memset(phiMethod, 0, sizeof(phiMethod));
  memset(etaMethod, 0, sizeof(etaMethod));
  memset(xiMethod, 0, sizeof(xiMethod));
  memset(nuMethod, 0, sizeof(nuMethod));
  memset(llambdaMethod, 0, sizeof(llambdaMethod));
  memset(glambdaMethod, 0, sizeof(glambdaMethod));
}

ParameterInit::~ParameterInit() {}
