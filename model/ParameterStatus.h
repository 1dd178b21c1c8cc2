// Which model parameters are estimated (true) and which are held fixed.
#pragma once

class ParameterStatus {
 public:
  bool p0;
  bool* thetaByGene;  // noGenes flags
  bool theta;         // the theta maximisation step runs
  bool* phiByNode;    // noNodes flags, entry 0 always false
  bool phi;
  bool* etaByGene;    // noGenes flags
  int eta;            // non-zero: the eta maximisation step runs
  bool* xiByNode;     // noNodes flags, entry 0 always false
  bool xi;
  bool nu;
  bool llambda;
  bool glambda;

  ParameterStatus();
  ~ParameterStatus();
  // Nodes first, then genes; the step flags keep their values.
  void allocate(unsigned int noNodes, unsigned int noGenes);

  ParameterStatus(const ParameterStatus&) = delete;
  ParameterStatus& operator=(const ParameterStatus&) = delete;
};
