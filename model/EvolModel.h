// Values of the gain/loss model: root prior, per-gene rates, per-node
// probabilities, the zero-gain weight and the two gamma shapes.
#pragma once

#include <cstdio>

#include "model/ParameterInit.h"
#include "model/ParameterStatus.h"

class PhylTree;
class Alignment;

class EvolModel {
 public:
  double p0;          // probability that the root is absent
  double* theta;      // noGenes loss rates
  double* phi;        // noNodes loss probabilities of the branch above each node; [0] = 0
  double* eta;        // noGenes gain rates
  double* xi;         // noNodes gain ceilings of the branch above each node; [0] = 0
  double nu;          // probability of gain-rate category 0 (rate 0)
  double llambda;     // shape of the loss-rate factors; 0 means no variation
  double glambda;     // shape of the gain-rate factors; 0 means no variation
  unsigned int noGenes;
  unsigned int noNodes;

  EvolModel();
  // Genes first, then nodes.
  EvolModel(unsigned int noGenes, unsigned int noNodes);
  virtual ~EvolModel();

  // Nodes first, then genes.
  void allocate(unsigned int noNodes, unsigned int noGenes);

  // Per-branch loss / gain probabilities of one gene with rate factor 1.
  void computeLoss(double*& out, unsigned int gene, PhylTree& tree);
  void computeGain(double*& out, unsigned int gene, PhylTree& tree);

  // Random draws.
  double erand(double m);
  void DrawP0(double b);
  void DrawNu(double b);
  void DrawTheta(double m);
  void DrawEta(double m);
  void DrawPhi(double c, PhylTree& tree);
  void DrawXi(double c, PhylTree& tree);
  double DrawLambda(double m, double lo);
  void DrawLLambda(double m, double lo);
  void DrawGLambda(double m, double lo);

  // True-model file: one statement assigning every parameter to pv.
  void WriteToStruct(FILE* file);

  // Simulates noSites[g] sites per gene into the alignment.
  void Simulate(Alignment& alignment, PhylTree& tree, double unknownFraction,
                unsigned*& noSites, bool track, char* project);

  // Start values of the estimated parameters.
  void Initialize(PhylTree& tree, const Alignment& alignment, ParameterStatus& status,
                  ParameterInit init, bool fixNuAfterInit, double minLLambda,
                  double minGLambda);
  void EstimateInitNu(const Alignment& alignment);

  // Invariant shifts that leave every branch probability unchanged.
  void ShiftThetaPhi(PhylTree& tree);
  void ShiftEtaXi(PhylTree& tree);

  EvolModel(const EvolModel&) = delete;
  EvolModel& operator=(const EvolModel&) = delete;
};
