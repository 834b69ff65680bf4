#pragma once
// What recovering an element's stresses and its energy error takes from the
// element's shape alone: the stresses at its nodes, its 2x2 Gauss points and
// its centre as linear maps of its displacements, the area scale at the
// Gauss points, and the integrals of the shape functions' products. A mapped mesh's
// elements are all translates of one rectangle, so, as with the stiffness
// (solve/element_stiffnesses.h), every element whose sides match the first
// element's to round-off shares one set, worked out once on the rectangle
// centred at the origin: the same for every element, wherever it lies.
// Any other element gets its own, from its own nodes.

#include <cstddef>

#include "elements/plane_stress.h"

namespace torlek::solver {

struct ShapeRecovery {
    int nodes = 0;  // NodesPerElement
    int dofs = 0;   // 2 * nodes
    // NodalStresses' stresses as matrices: extrapolated to the nodes, at the
    // Gauss points (point i nearest corner i) and at the centre.
    StressMatrix atNodes[MaxElementNodes];
    StressMatrix atGaussPoints[4];
    StressMatrix centre;
    double gaussAreaScale[4];  // det J at the Gauss points
    // The integral of N_i N_j over the element, by 3x3 Gauss points (exact
    // for the product of two fields in the element's shape functions on a
    // parallelogram, four-node or eight-node): the energy of a field interpolated from nodal values d_i
    // is sum_ij shapeProducts[i][j] d_i . D^-1 d_j / 2.
    double shapeProducts[MaxElementNodes][MaxElementNodes];
    // The stress matrices again, column by column, for applying them in one
    // pass: columns[c][3 k + component] for point k, the centre first, then
    // the corners, then the Gauss points.
    double columns[MaxElementDofs][3 * (1 + 4 + 4)];
};

// Which of an element's stresses RecoveredStresses works out.
enum class RecoveredPoints { NodesAndCentre, NodesAndGaussPoints };

// One element's stresses from its ShapeRecovery, for displacements of an
// element of `Nodes` nodes (recovery.nodes). The centre's, the corners' and
// the Gauss points' are each the sum over the displacements in order, as
// StressFrom forms it; a mid-side node's is the mean of its edge's two
// corners, as the extrapolation makes it. Only the points asked for are
// worked out, and only they may be read.
template <int Nodes, RecoveredPoints Points>
class RecoveredStresses {
  public:
    RecoveredStresses(const ShapeRecovery& recovery, const double* displacements) {
        for (double& sum : sums_) sum = 0;
        for (int c = 0; c < 2 * Nodes; ++c)
            for (int k = 0; k < Sums; ++k) sums_[k] += recovery.columns[c][3 * First + k] * displacements[c];
    }
    Stress Centre() const { return At(0); }
    Stress AtNode(int node) const {
        if (node < 4) return At(1 + node);
        const int side = node - 4;  // between corners side and side + 1
        const Stress a = At(1 + side), b = At(1 + (side + 1) % 4);
        return {0.5 * (a.sx + b.sx), 0.5 * (a.sy + b.sy), 0.5 * (a.sxy + b.sxy)};
    }
    Stress AtGaussPoint(int point) const { return At(1 + 4 + point); }

  private:
    static constexpr bool WithCentre = Points == RecoveredPoints::NodesAndCentre;
    static constexpr int First = WithCentre ? 0 : 1;
    static constexpr int Sums = 3 * (WithCentre ? 1 + 4 : 4 + 4);
    Stress At(int point) const {
        const double* s = sums_ + 3 * (point - First);
        return {s[0], s[1], s[2]};
    }
    double sums_[Sums];
};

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
