#pragma once
// What recovering an element's stresses and its energy error takes from the
// element's shape alone: the stresses at its nodes, its 2x2 Gauss points and
// its centre as linear maps of its displacements, the area scale at the
// Gauss points, and the energy error's 3x3 quadrature. A mapped mesh's
// elements are all translates of one rectangle, so, as with the stiffness
// (solve/element_stiffnesses.h), every element whose sides match the first
// element's to round-off shares one set, worked out once on the rectangle
// centred at the origin: the same for every element, wherever it lies.
// Any other element gets its own, from its own nodes.

#include <cstddef>

#include "elements/plane_stress.h"

namespace torlek::solver {

// The 3x3 Gauss points the energy error integrates by: exact for the
// difference of two fields in the element's shape functions on a
// parallelogram, four-node or eight-node.
constexpr int EnergyQuadraturePoints = 9;

struct ShapeRecovery {
    int nodes = 0;  // NodesPerElement
    int dofs = 0;   // 2 * nodes
    // NodalStresses' stresses as matrices: extrapolated to the nodes, at the
    // Gauss points (point i nearest corner i) and at the centre.
    StressMatrix atNodes[MaxElementNodes];
    StressMatrix atGaussPoints[4];
    StressMatrix centre;
    double gaussAreaScale[4];  // det J at the Gauss points
    // At the energy error's quadrature points: the shape functions' values,
    // and the Gauss weight times det J.
    double quadratureShape[EnergyQuadraturePoints][MaxElementNodes];
    double quadratureWeight[EnergyQuadraturePoints];
    // The stress matrices again, column by column, for applying them all in
    // one pass: columns[c][3 k + component] for node k (k < nodes), then the
    // Gauss points and the centre as points nodes to nodes + 4.
    double columns[MaxElementDofs][3 * (MaxElementNodes + 5)];
};

// One element's stresses from its ShapeRecovery: each entry the sum over
// the displacements in order, as StressFrom forms it.
struct RecoveredStresses {
    Stress atNodes[MaxElementNodes];
    Stress atGaussPoints[4];
    Stress centre;
};

// For displacements of an element of `Nodes` nodes (recovery.nodes).
template <int Nodes>
RecoveredStresses Recover(const ShapeRecovery& recovery, const double* displacements) {
    constexpr int Sums = 3 * (Nodes + 5);
    double sums[Sums] = {};
    for (int c = 0; c < 2 * Nodes; ++c)
        for (int k = 0; k < Sums; ++k) sums[k] += recovery.columns[c][k] * displacements[c];
    RecoveredStresses stresses;
    const auto at = [&sums](int point) { return Stress{sums[3 * point], sums[3 * point + 1], sums[3 * point + 2]}; };
    for (int i = 0; i < Nodes; ++i) stresses.atNodes[i] = at(i);
    for (int g = 0; g < 4; ++g) stresses.atGaussPoints[g] = at(Nodes + g);
    stresses.centre = at(Nodes + 4);
    return stresses;
}

// The data of the element with these nodes (element node order). Throws
// std::runtime_error as StressesAt does for an inverted or degenerate element.
ShapeRecovery RecoveryOf(ElementFormulation formulation, const ElementPoints& points, const Material& material);

class ElementRecoveries {
  public:
    ElementRecoveries(const Mesh& mesh, const Material& material);
    // Element e's data: the shared set, or `scratch` filled with its own.
    const ShapeRecovery& Of(std::size_t element, ShapeRecovery& scratch) const;

  private:
    const Mesh& mesh_;
    Material material_;
    bool shared_ = false;
    double width_ = 0, height_ = 0;
    ShapeRecovery recovery_{};
};

}  // namespace torlek::solver
