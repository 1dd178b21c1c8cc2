/*
 * Keeps the estimate-or-fix flags, with four owned arrays that start null, are replaced by each
 * allocate call and are freed with the object.
 */
#include "app/stdafx.h"

#include "model/ParameterStatus.h"

ParameterStatus::ParameterStatus()
    : p0(false),
      thetaByGene(nullptr),
      theta(false),
      phiByNode(nullptr),
      phi(false),
      etaByGene(nullptr),
      eta(0),
      xiByNode(nullptr),
      xi(false),
      nu(false),
      llambda(false),
      glambda(false) {}

ParameterStatus::~ParameterStatus() {
  delete[] thetaByGene;
  delete[] phiByNode;
  delete[] etaByGene;
  delete[] xiByNode;
}

// Both counts have the same type, so swapped arguments would compile and missize all four arrays.
void ParameterStatus::allocate(unsigned int noNodes, unsigned int noGenes) {
  // Null on the first call, so deleting does nothing; later calls drop the old flags.
  delete[] thetaByGene;
  delete[] phiByNode;
  delete[] etaByGene;
  delete[] xiByNode;
  // Element flags start false (held fixed) until the control file sets them.
  thetaByGene = NewZeroedArray<bool>(noGenes);
  etaByGene = NewZeroedArray<bool>(noGenes);
  phiByNode = NewZeroedArray<bool>(noNodes);
  xiByNode = NewZeroedArray<bool>(noNodes);
}
