#pragma once
// The four-node grid hierarchy of the multigrid and its V-cycle (internal to
// multigrid/): the levels planned by coarsening the structured grid, each
// level's stencils per node type, the line transfers between levels, the
// coarsest level's factor, the block Gauss-Seidel smoother, the restriction
// of the residual and the prolongation of the correction.

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <cstddef>
#include <future>
#include <memory>
#include <vector>

#include "elements/plane_stress.h"
#include "mesh/uniform_grid.h"
#include "multigrid/grid_vector.h"

namespace torlek::solver::multigrid {

// The coarsest level's matrix: entries of its lower triangle per degree of
// freedom (at most), and bytes per entry of it while it is factorised (the
// matrix, its permuted copy, the ordering's symmetric pattern); bytes per
// entry of the factor's band.
constexpr double LowerEntriesPerDof = 10;
constexpr double CoarsestMatrixBytesPerEntry = 56;
constexpr double CoarsestFactorBytesPerEntry = 12;

// Fine rows of residual a block of coarse rows keeps at once: a coarse row
// gathers from at most five (its cells at most 2.5 fine cells wide).
constexpr Index ResidualRingRows = 8;

// The size of a level and the width of its cells, in cells of the grid: the
// cells of a level are all alike, each a direction's length divided by its
// count.
struct LevelSize {
    Index nx = 0;
    Index ny = 0;
    double cellX = 1;
    double cellY = 1;
    double Nodes() const { return (static_cast<double>(nx) + 1) * (static_cast<double>(ny) + 1); }
    double Dofs() const { return 2 * Nodes(); }
    // Of a banded factor, numbered across the narrow direction first.
    double Bandwidth() const { return 2 * (static_cast<double>(std::min(nx, ny)) + 1); }
    double FactorEntries() const { return Dofs() * Bandwidth(); }
};

// The levels' sizes, the finest (the grid's) first, coarsened until a level
// is small enough to factorise.
std::vector<LevelSize> PlanLevels(const UniformGrid& grid);

// A grid line of a level in terms of the two nearest lines of the next
// coarser level (which need not lie on this level's lines): value = weightFirst * coarse[first] + weightNext *
// coarse[first + 1].
struct LineTransfer {
    Index first = 0;
    double weightFirst = 0;
    double weightNext = 0;
};

// The other way round: per line of the next coarser level, the lines of
// this level it gathers from and their weights (the transfers transposed),
// so that each coarse value is summed by one thread in a fixed order.
struct LineGather {
    std::vector<Index> start;  // per coarse line into `lines`, and one past the last
    std::vector<Index> lines;
    std::vector<double> weights;
};

struct Level {
    Index nx = 0;
    Index ny = 0;
    Index rowNodes = 0;
    Index nodes = 0;
    std::vector<double> widthX;  // per cell, in cells of the grid
    std::vector<double> widthY;
    std::vector<int> typeX;  // per grid line: which neighbouring cell widths it has
    std::vector<int> typeY;
    int typesX = 0;
    std::vector<double> stencils;  // StencilSize per node type (typeY * typesX + typeX)
    // Per node type and held pattern: the inverse of the diagonal block
    // (column-major) with the held degrees of freedom dropped.
    std::vector<double> relaxation;
    std::vector<unsigned char> held;       // per node, HeldX | HeldY
    std::vector<LineTransfer> toCoarserX;  // per grid line
    std::vector<LineTransfer> toCoarserY;
    LineGather coarserGatherX, coarserGatherY;
    GridVector solution, rhs;  // below the iteration's level only: it uses the iteration's vectors
    std::unique_ptr<Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>> factor;  // coarsest level only

    Index Dofs() const { return 2 * nodes; }
    int NodeType(Index i, Index j) const { return static_cast<int>(typeY[j] * typesX + typeX[i]); }
};

// The levels of the grid's elements of this formulation, the finest first,
// held where `fixed` (two flags per node) says and coarse levels where the
// finer ones draw on them (the coarsest not yet factorised).
std::vector<Level> BuildLevels(const UniformGrid& grid, const Material& material, ElementFormulation formulation,
                               const std::vector<unsigned char>& fixed);

// Factorises the coarsest level on a thread of its own while the caller
// sets up the iteration (the factor is serial work); Wait() before the
// first V-cycle. The levels must stay where they are meanwhile.
class CoarsestFactoring {
  public:
    explicit CoarsestFactoring(Level& coarsest);
    // Rethrows what the factorisation threw.
    void Wait() { done_.get(); }

  private:
    std::future<void> done_;  // its destructor waits, should setup throw first
};

// out = K x on the level; zero at held degrees of freedom, where x must be zero.
void Multiply(const Level& level, const double* x, double* out);
// out = K x, returning x . out.
double MultiplyAndProduct(const Level& level, const double* x, double* out);

// x = V-cycle approximation of K^-1 b on level l; work is scratch of the
// level's size. Symmetric (forward sweep before, backward after), so it is
// a valid preconditioner for conjugate gradients.
// Returns b . x if asked (sumProduct), else 0.
double VCycle(std::vector<Level>& levels, std::size_t l, const double* b, double* x, bool sumProduct = false);

}  // namespace torlek::solver::multigrid
