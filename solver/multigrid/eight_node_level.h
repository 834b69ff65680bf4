#pragma once
// The eight-node (quadratic) finest level of the multigrid over the
// four-node hierarchy of the same elements (internal to multigrid/): its
// stencils on the lattice of corner and mid-side nodes, the Chebyshev
// smoother (nodal block Jacobi) and the eigenvalue estimate it needs, the
// restriction to the corners and the prolongation from them, and the cycle
// that puts them together.

#include <vector>

#include "elements/plane_stress.h"
#include "mesh/uniform_grid.h"
#include "multigrid/four_node_hierarchy.h"
#include "multigrid/grid_vector.h"

namespace torlek::solver::multigrid {

// The eight-node mesh's nodes lie on the lattice of (2 nx + 1) x (2 ny + 1)
// points: element corners at even-even points, mid-side nodes at odd-even
// and even-odd ones; element centres (odd-odd) are no nodes. The level
// numbers its nodes as the mesh does (plate_mesh.h): lattice row by row, a
// corner row of 2 nx + 1 nodes (corners and the mid-side nodes between
// them), then a mid-side row of nx + 1 (the mid-side nodes of vertical
// edges), and so on. A node couples to lattice points up to two away each
// way.
constexpr int QuadraticReach = 2;
// The Chebyshev smoother's vectors: its residual and direction.
constexpr int SmootherVectors = 2;

// The zero margin, in nodes each side, that a stencil reads beyond the
// level's nodes: a corner row and a mid-side row (3 nx + 2 nodes) and
// two nodes past a row's end (Index for a vector, double for an estimate).
template <typename Count>
Count QuadraticMargin(Count nx) {
    return 3 * nx + 2 + QuadraticReach;
}

struct QuadraticLevel {
    Index columns = 0;                        // lattice points per row: 2 nx + 1, a corner row's nodes
    Index rows = 0;                           // lattice rows: 2 ny + 1
    Index midSideRow = 0;                     // a mid-side row's nodes: nx + 1
    Index nodes = 0;                          // the mesh's
    std::vector<unsigned char> lineX, lineY;  // LatticeLine per lattice line
    std::vector<double> stencils;             // QuadraticStencilSize per type (lineY * 4 + lineX)
    // Per interior node class (corner, mid-side on a horizontal edge, on a
    // vertical edge), one block per group of mirrored points: its diagonal,
    // then (off the axes) its other two entries.
    std::vector<double> mirrored;
    std::vector<double> relaxation;   // per type and held pattern, as in Level
    std::vector<unsigned char> held;  // per node
    double lowEigenvalue = 0, highEigenvalue = 0;
    GridVector residual, direction;  // the smoother's

    Index Dofs() const { return 2 * nodes; }
    // Nodes of a corner row and the mid-side row above it.
    Index PairNodes() const { return columns + midSideRow; }
    // The number of lattice row b's first node.
    Index RowStart(Index b) const { return (b / 2) * PairNodes() + (b % 2) * columns; }
    // The number of the node at lattice point (a, b), not an element centre.
    Index NodeAt(Index a, Index b) const { return RowStart(b) + (b % 2 == 0 ? a : a / 2); }
    void Allocate(GridVector& v) const { v.Allocate(nodes, QuadraticMargin(midSideRow - 1)); }
};

// Calls node(a, b, n) for every node of the lattice rows [firstRow,
// lastRow), in order: n is the node at lattice point (a, b).
template <typename Node>
inline void ForEachLatticeNode(const QuadraticLevel& level, Index firstRow, Index lastRow, Node node) {
    for (Index b = firstRow; b < lastRow; ++b) {
        const Index step = 1 + b % 2;
        Index n = level.RowStart(b);
        for (Index a = 0; a < level.columns; a += step, ++n) node(a, b, n);
    }
}

// The level of the grid's elements of this formulation, held where `fixed`
// (two flags per node) says; its eigenvalues not yet estimated.
QuadraticLevel BuildQuadraticLevel(const UniformGrid& grid, const Material& material, ElementFormulation formulation,
                                   const std::vector<unsigned char>& fixed);

// Held flags (two per node) of the four-node grid of the same elements: its
// nodes held where the corners are, and where mid-side nodes held between
// corners draw on them.
std::vector<unsigned char> CornerHeld(const QuadraticLevel& level, const UniformGrid& grid);

// Sets the range of eigenvalues the smoother damps.
void EstimateEigenvalues(QuadraticLevel& level);

// out = K x; zero at held degrees of freedom, where x must be zero.
void Multiply(const QuadraticLevel& level, const double* x, double* out);
// The same, and returns x . out, summed in blocks of rows in order.
double MultiplyAndProduct(const QuadraticLevel& level, const double* x, double* out);

// x = the cycle's approximation of K^-1 b: smoothing, the correction from
// the four-node levels (their finest takes its right-hand side and
// solution in its own vectors), smoothing again; symmetric, so a valid
// preconditioner for conjugate gradients. Returns b . x.
double EightNodeCycle(QuadraticLevel& level, std::vector<Level>& corners, const double* b, double* x);

}  // namespace torlek::solver::multigrid
