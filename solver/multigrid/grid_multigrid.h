#pragma once
// Conjugate gradients preconditioned by a geometric multigrid V-cycle, for a
// mapped mesh of equal rectangles: the structured grid that a mapped mesh of
// one rectangle is. Four-node meshes coarsen through four-node grids;
// eight-node ones are smoothed on their own grid (Chebyshev, nodal block
// Jacobi) and corrected from the four-node grid of the same elements.
// Matrix-free on the fine grid, so memory grows with the nodes only; every
// pass is threaded in fixed blocks (parallel_for.h), so the answer does not
// depend on the number of threads.

#include <memory>
#include <vector>

#include "elements/plane_stress.h"
#include "mesh/uniform_grid.h"
#include "multigrid/multigrid_failure.h"
#include "solve/static_solve.h"

namespace torlek::solver {

// Solves K u = f with the flagged degrees of freedom held at zero (forces on
// them are taken by the supports and ignored). Stops when the preconditioned
// residual sqrt(r . z) has fallen by `tolerance` (relative); throws
// MultigridFailure if it has not after a few hundred iterations, if the
// held degrees of freedom leave a rigid-body motion free, or if the flags and
// forces do not have two entries per node. Degrees of freedom 2n (x) and
// 2n+1 (y) belong to node n of the mapped mesh of `formulation`'s shape
// (plate_mesh.h numbers them).
StaticSolution SolveGridMultigrid(const UniformGrid& grid, const Material& material,
                                  const std::vector<unsigned char>& fixed, const std::vector<double>& forces,
                                  double tolerance = 1e-12,
                                  ElementFormulation formulation = ElementFormulation::Bilinear);

// The multigrid of one grid, material and set of held degrees of freedom,
// built once and solving for any forces: a refinement's corrections reuse
// the levels (and the coarsest level's factor) of the first solve. The
// constructor throws MultigridFailure as SolveGridMultigrid does for the
// grid, the material and the held flags; Solve for the forces and the
// tolerance, and where it does not converge.
class GridMultigrid {
  public:
    // keepVectors keeps the iteration's vectors between solves, for the
    // corrections after the first: their pages are not faulted in again.
    GridMultigrid(const UniformGrid& grid, const Material& material, const std::vector<unsigned char>& fixed,
                  ElementFormulation formulation = ElementFormulation::Bilinear, bool keepVectors = false);
    ~GridMultigrid();
    GridMultigrid(const GridMultigrid&) = delete;
    GridMultigrid& operator=(const GridMultigrid&) = delete;

    StaticSolution Solve(const std::vector<double>& forces, double tolerance);
    // A correction's solve: its displacements stay in the iteration's
    // vector, Correction(), until the next solve; its true residual is the
    // caller's to judge, by the step after it. Returns the iterations.
    int SolveCorrection(const std::vector<double>& residual, double tolerance);
    const double* Correction() const;
    // residual = f - K u, 0 where held, in doubles, K u formed by the finest
    // level's stencil: the sum of K_ij (u_j - u_i) over a node's neighbours,
    // whose round-off follows the differences between neighbours, not the
    // values. Works in the iteration's vectors: Correction() is spent.
    void ResidualForces(const std::vector<double>& forces, const std::vector<double>& displacements,
                        std::vector<double>& residual);

  private:
    int SolveInto(const std::vector<double>& forces, double tolerance, bool checkResidual, StaticSolution& result);

    struct Levels;
    std::unique_ptr<Levels> levels_;
    int levelCount_ = 0;
};

// Bytes SolveGridMultigrid allocates at its peak for a grid of this size
// and elements of this shape (the result included, the caller's inputs
// not), for refusing a model before anything is allocated; works for any
// size without allocating much.
double GridMultigridBytes(const UniformGrid& grid, ElementShape shape = ElementShape::Quad4);

}  // namespace torlek::solver
