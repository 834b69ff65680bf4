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

// The eight-node mesh lives on the lattice of (2 nx + 1) x (2 ny + 1)
// points, element corners at even-even points, mid-side nodes at odd-even
// and even-odd ones; element centres (odd-odd) are no nodes: held, with no
// stencil. A node couples to lattice points up to two away each way.
constexpr int QuadraticReach = 2;
// The Chebyshev smoother's vectors: its residual and direction.
constexpr int SmootherVectors = 2;

struct QuadraticLevel {
    Index columns = 0;  // lattice points per row: 2 nx + 1
    Index rows = 0;
    Index nodes = 0;                          // lattice points
    std::vector<unsigned char> lineX, lineY;  // LatticeLine per lattice line
    std::vector<double> stencils;             // QuadraticStencilSize per type (lineY * 4 + lineX)
    // Per interior node class (corner, mid-side on a horizontal edge, on a
    // vertical edge), one block per group of mirrored points: its diagonal,
    // then (off the axes) its other two entries.
    std::vector<double> mirrored;
    std::vector<double> relaxation;   // per type and held pattern, as in Level
    std::vector<unsigned char> held;  // per lattice point; centres both
    double lowEigenvalue = 0, highEigenvalue = 0;
    GridVector residual, direction;  // the smoother's

    Index Dofs() const { return 2 * nodes; }
    void Allocate(GridVector& v) const { v.Allocate(nodes, GridMargin(columns, QuadraticReach)); }
};

// Calls node(a, b, n) for every node (not the element centres) of the
// lattice rows [firstRow, lastRow), n = b * columns + a.
template <typename Node>
inline void ForEachLatticeNode(const QuadraticLevel& level, Index firstRow, Index lastRow, Node node) {
    for (Index b = firstRow; b < lastRow; ++b) {
        const Index step = 1 + b % 2;
        for (Index a = 0; a < level.columns; a += step) node(a, b, b * level.columns + a);
    }
}

// Mesh node numbering (row by row, centres left out) to lattice points.
inline Index MeshNodeOfLattice(const QuadraticLevel& level, Index a, Index b) {
    const Index nx = (level.columns - 1) / 2;
    return (b / 2) * (level.columns + nx + 1) + (b % 2 == 0 ? a : level.columns + a / 2);
}

// The level of the grid's elements of this formulation, held where `fixed`
// (two flags per mesh node, plate_mesh.h's numbering) says; its eigenvalues
// not yet estimated.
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
