// The multigrid solve's driver: the input checks, conjugate gradients on the
// finest level (four-node, or eight-node over the four-node hierarchy), the
// checks of its answer, and the estimate of the bytes it takes.

#include "multigrid/grid_multigrid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "mesh/plate_mesh.h"
#include "multigrid/eight_node_level.h"
#include "multigrid/four_node_hierarchy.h"
#include "multigrid/grid_vector.h"
#include "platform/first_touch.h"
#include "platform/parallel_for.h"
#include "platform/run_watch.h"

namespace torlek::solver {

using namespace multigrid;

namespace {

constexpr int MaxIterations = 500;
// The true relative residual |f - K u| / |f| a solution may leave: this
// many times the tolerance asked for, and never less than the floor.
constexpr double TrueResidualSlack = 1e4;
constexpr double MinTrueResidualLimit = 1e-8;
// Conjugate gradients' vectors: x, r, p, and z sharing q's storage.
constexpr int IterationVectors = 4;
// More nodes than this would overflow the indexing long before memory ran out.
constexpr double MaxGridNodes = 1e15;

// The rigid-body motions (a - t y, b + t x) are all stopped unless no x or no y
// is held, or every held x lies on one horizontal line and every held y on
// one vertical line (then a rotation about their crossing is free). Nodes
// are given on a lattice of columns x rows points, row by row; heldAt(n, d)
// says whether degree of freedom d (0 = x) of lattice point n is held.
template <typename HeldAt>
void CheckRestrained(Index columns, Index rows, HeldAt heldAt) {
    // Per block of rows: the rows holding an x, the columns holding a y.
    struct Span {
        Index least = std::numeric_limits<Index>::max(), most = -1;
        void Add(Index k) { least = std::min(least, k), most = std::max(most, k); }
        void Add(const Span& s) { least = std::min(least, s.least), most = std::max(most, s.most); }
        bool Any() const { return most >= 0; }
    };
    const auto blocks = ParallelParts(rows, RowBlock(columns, rows), [&](Index firstRow, Index lastRow) {
        Span rowsX, columnsY;
        for (Index j = firstRow; j < lastRow; ++j) {
            for (Index i = 0; i < columns; ++i) {
                if (heldAt(j * columns + i, 0)) rowsX.Add(j);
                if (heldAt(j * columns + i, 1)) columnsY.Add(i);
            }
        }
        return std::make_pair(rowsX, columnsY);
    });
    Span rowsX, columnsY;
    for (const auto& [x, y] : blocks) rowsX.Add(x), columnsY.Add(y);
    const bool oneRowX = rowsX.least == rowsX.most, oneColumnY = columnsY.least == columnsY.most;
    if (!rowsX.Any() || !columnsY.Any() || (oneRowX && oneColumnY))
        throw MultigridFailure("the held degrees of freedom do not stop every rigid-body motion");
}

// The residual |f - K u| a solution may leave: the true one as
// CheckTrueResidual takes it, and the iterated one, which conjugate
// gradients bring below a tenth of that so that round-off between the two
// has room.
double TrueResidualLimit(double tolerance) { return std::max(MinTrueResidualLimit, TrueResidualSlack * tolerance); }
constexpr double IteratedResidualShare = 0.1;

// The conjugate-gradient iteration on one level's vectors: r holds the
// forces (of norm forceNorm over the free degrees of freedom) on entry, x
// the solution on return. multiply(p, q) forms q = K p and returns p . q;
// precondition(r, z) forms z = M r and returns r . z. Stops when the
// preconditioned residual sqrt(r . z) has fallen by the tolerance and r
// itself is within its share of the limit: on a slender strip the first
// can fall a thousandfold while |r| stays a hundred times |f|, as the
// preconditioned norm weighs the soft bending that much more.
// Returns the iterations taken.
template <typename MultiplyInto, typename Precondition>
int ConjugateGradients(MultiplyInto multiply, Precondition precondition, GridVector& x, GridVector& r, GridVector& z,
                       GridVector& p, GridVector& q, double tolerance, double forceNorm) {
    double rz = precondition(r.Data(), z.Data());
    std::copy(z.All(), z.All() + z.Size(), p.All());
    const double stop = tolerance * std::sqrt(rz);
    const double residualStop = IteratedResidualShare * TrueResidualLimit(tolerance) * forceNorm;
    const Index size = x.Size();
    double *xa = x.All(), *ra = r.All(), *pa = p.All(), *qa = q.All(), *za = z.All();
    for (int iterations = 1;; ++iterations) {
        if (iterations > MaxIterations)
            throw MultigridFailure("conjugate gradients did not converge in " + std::to_string(MaxIterations) +
                                   " iterations");
        IterationPoint(iterations);
        const double pq = multiply(p.Data(), q.Data());
        // The plate is known to be restrained, so its stiffness is positive
        // definite: only round-off can make a curvature p . K p non-positive.
        if (!(pq > 0) || !(rz > 0))
            throw MultigridFailure("conjugate gradients broke down after " + std::to_string(iterations) +
                                   " iterations (a curvature p.Kp not positive: round-off on a grid too "
                                   "ill-conditioned)");
        const double alpha = rz / pq;
        const double rr = ParallelSum(size, VectorBlock, [&](Index first, Index last) {
            double sum = 0;
            for (Index k = first; k < last; ++k) {
                xa[k] += alpha * pa[k];
                ra[k] -= alpha * qa[k];
                sum += ra[k] * ra[k];
            }
            return sum;
        });
        const double rzNext = precondition(r.Data(), z.Data());
        if (!(rzNext >= 0))
            throw MultigridFailure("conjugate gradients broke down after " + std::to_string(iterations) +
                                   " iterations (the preconditioned residual r.z not positive: round-off on a "
                                   "grid too ill-conditioned)");
        if (std::sqrt(rzNext) <= stop && std::sqrt(rr) <= residualStop) return iterations;
        const double beta = rzNext / rz;
        ParallelFor(size, VectorBlock, [&](Index first, Index last) {
            for (Index k = first; k < last; ++k) pa[k] = za[k] + beta * pa[k];
        });
        rz = rzNext;
    }
}

void CheckInput(const UniformGrid& grid, const Material& material, double nodes,
                const std::vector<unsigned char>& fixed) {
    if (grid.nx < 1 || grid.ny < 1) throw MultigridFailure("the grid needs at least one element each way");
    if (!(grid.dx > 0) || !(grid.dy > 0) || !std::isfinite(grid.dx) || !std::isfinite(grid.dy))
        throw MultigridFailure("the element sizes must be positive");
    if (nodes > MaxGridNodes) throw MultigridFailure("the grid is too large");
    if (!(material.youngsModulus > 0) || !(material.poissonRatio > -1) || !(material.poissonRatio < 1))
        throw MultigridFailure("the material needs E > 0 and -1 < nu < 1 (plane stress)");
    if (fixed.size() != static_cast<std::size_t>(2 * nodes))
        throw MultigridFailure("the held flags and forces must have two entries per node");
}

void CheckForces(const std::vector<unsigned char>& fixed, const std::vector<double>& forces, double tolerance) {
    if (!(tolerance > 0) || !(tolerance < 1)) throw MultigridFailure("the tolerance must lie between 0 and 1");
    if (forces.size() != fixed.size())
        throw MultigridFailure("the held flags and forces must have two entries per node");
}

std::string MethodText(int levels, bool eightNode) {
    return "conjugate gradients, geometric multigrid V-cycle preconditioner (" + std::to_string(levels) + " levels" +
           (eightNode ? ": eight-node, then four-node" : "") + "), matrix-free";
}

// |f - K u| / |f| over the free degrees of freedom; kx = K u.
double RelativeResidual(const std::vector<double>& forces, const double* kx, const std::vector<unsigned char>& fixed,
                        double forceNorm) {
    const double squared = ParallelSum(static_cast<Index>(forces.size()), VectorBlock, [&](Index first, Index last) {
        double sum = 0;
        for (Index k = first; k < last; ++k) {
            const double d = fixed[k] ? 0.0 : forces[k] - kx[k];
            sum += d * d;
        }
        return sum;
    });
    return forceNorm > 0 ? std::sqrt(squared) / forceNorm : 0;
}

// Conjugate gradients on a grid too ill-conditioned for double precision
// (a column thousands of cells high and one across) can stop on a rounded
// residual far from the true one: the answer is then refused.
void CheckTrueResidual(double relativeResidual, double tolerance) {
    if (!(relativeResidual <= TrueResidualLimit(tolerance)))
        throw MultigridFailure("the solution does not satisfy the equations (relative residual " +
                               std::to_string(relativeResidual) + "): the grid is too ill-conditioned");
}

double MaskedNorm(const std::vector<double>& forces, const std::vector<unsigned char>& fixed) {
    const double squared = ParallelSum(static_cast<Index>(forces.size()), VectorBlock, [&](Index first, Index last) {
        double sum = 0;
        for (Index k = first; k < last; ++k)
            if (!fixed[k]) sum += forces[k] * forces[k];
        return sum;
    });
    const double norm = std::sqrt(squared);
    if (!std::isfinite(norm)) throw MultigridFailure("the forces are not finite");
    return norm;
}

// r = the forces, zero at held degrees of freedom: both in the mesh's
// numbering, which the finest level, of either element kind, keeps.
void LoadFreeForces(const std::vector<unsigned char>& fixed, const std::vector<double>& forces, double* r) {
    ParallelFor(static_cast<Index>(forces.size()), VectorBlock, [&](Index first, Index last) {
        for (Index k = first; k < last; ++k) r[k] = fixed[k] ? 0.0 : forces[k];
    });
}

// The displacements of the finest level's x, in the mesh's numbering.
std::vector<double> CopiedOut(const GridVector& x, Index dofs) {
    std::vector<double> displacements(static_cast<std::size_t>(dofs));
    const double* xd = x.Data();
    ParallelFor(dofs, VectorBlock,
                [&](Index first, Index last) { std::copy(xd + first, xd + last, displacements.data() + first); });
    return displacements;
}

// The vectors conjugate gradients works on, over the finest level's nodes.
// z and q share their storage: q = K p is spent before z = M r is formed.
struct IterationVectorSet {
    GridVector x, r, zq, p;
};

// Conjugate gradients on the finest level, for either element kind. The
// vectors are taken before the coarsest level's factorisation starts, and
// cleared beside it, so that the peak is the same however the two
// interleave; loadForces(r) puts the forces into r meanwhile. Without a load
// (forceNorm 0) x stays zero. Leaves x and zq (scratch for K x), releases r
// and p unless kept for the solves after it; returns the iterations taken.
template <typename LoadForces, typename MultiplyInto, typename Precondition>
int SolveOnFinest(IterationVectorSet& v, Index nodes, Index marginNodes, Level& coarsest, bool factor, bool keep,
                  LoadForces loadForces, MultiplyInto multiply, Precondition precondition, double forceNorm,
                  double tolerance) {
    for (GridVector* w : {&v.x, &v.r, &v.zq, &v.p})
        if (w->Size() == 0) w->Reserve(nodes, marginNodes);
    std::optional<CoarsestFactoring> factoring;
    if (factor) factoring.emplace(coarsest);
    for (GridVector* w : {&v.x, &v.r, &v.zq, &v.p}) w->ClearAll();
    loadForces(v.r.Data());
    if (factoring) factoring->Wait();
    int iterations = 0;
    if (forceNorm > 0)
        iterations = ConjugateGradients(multiply, precondition, v.x, v.r, v.zq, v.p, v.zq, tolerance, forceNorm);
    if (!keep)
        for (GridVector* w : {&v.r, &v.p}) w->Release();
    return iterations;
}

}  // namespace

// The finest level of either kind and the four-node levels below it, kept
// between solves; the coarsest level is factored beside the first solve's
// vectors being set up.
struct GridMultigrid::Levels {
    UniformGrid grid;
    std::vector<unsigned char> fixed;
    bool eightNode = false;
    std::vector<Level> fourNode;  // a four-node mesh's levels, or the four-node grid of an eight-node mesh's corners
    QuadraticLevel quadratic;     // an eight-node mesh's finest level
    bool factored = false;
    bool keepVectors = false;
    IterationVectorSet v;  // between solves where kept

    Index FineNodes() const { return eightNode ? quadratic.nodes : fourNode.front().nodes; }
    Index FineMargin() const { return eightNode ? QuadraticMargin(grid.nx) : GridMargin(fourNode.front().rowNodes); }
    void MultiplyFine(const double* x, double* out) const {
        if (eightNode)
            Multiply(quadratic, x, out);
        else
            Multiply(fourNode.front(), x, out);
    }
};

GridMultigrid::GridMultigrid(const UniformGrid& grid, const Material& material, const std::vector<unsigned char>& fixed,
                             ElementFormulation formulation, bool keepVectors)
    : levels_(std::make_unique<Levels>()) {
    levels_->keepVectors = keepVectors;
    const ElementShape shape = ShapeOf(formulation);
    CheckInput(grid, material, MappedNodeCount(grid, shape), fixed);
    Levels& l = *levels_;
    l.grid = grid;
    l.fixed = fixed;
    l.eightNode = shape == ElementShape::Quad8;
    if (!l.eightNode) {
        CheckRestrained(grid.nx + 1, grid.ny + 1, [&](Index n, int d) { return fixed[2 * n + d] != 0; });
        l.fourNode = BuildLevels(grid, material, formulation, fixed);
        levelCount_ = static_cast<int>(l.fourNode.size());
        return;
    }
    l.quadratic = BuildQuadraticLevel(grid, material, formulation, fixed);
    const QuadraticLevel& fine = l.quadratic;
    CheckRestrained(fine.columns, fine.rows, [&](Index n, int d) {
        const Index a = n % fine.columns, b = n / fine.columns;
        return a % 2 == 0 || b % 2 == 0 ? (fine.held[fine.NodeAt(a, b)] & (1 << d)) != 0 : false;
    });
    const std::vector<unsigned char> cornerFixed = CornerHeld(fine, grid);
    EstimateEigenvalues(l.quadratic);
    l.fourNode = BuildLevels(grid, material, ElementFormulation::Bilinear, cornerFixed);
    Level& corners = l.fourNode.front();
    corners.solution.Allocate(corners.nodes, GridMargin(corners.rowNodes));
    corners.rhs.Allocate(corners.nodes, GridMargin(corners.rowNodes));
    levelCount_ = static_cast<int>(l.fourNode.size()) + 1;
}

GridMultigrid::~GridMultigrid() = default;

int GridMultigrid::SolveInto(const std::vector<double>& forces, double tolerance, bool checkResidual,
                             StaticSolution& result) {
    Levels& l = *levels_;
    CheckForces(l.fixed, forces, tolerance);
    const double forceNorm = MaskedNorm(forces, l.fixed);
    IterationVectorSet& v = l.v;
    const auto loadForces = [&](double* r) { LoadFreeForces(l.fixed, forces, r); };
    const auto solve = [&](auto multiply, auto precondition) {
        return SolveOnFinest(v, l.FineNodes(), l.FineMargin(), l.fourNode.back(), !l.factored, l.keepVectors,
                             loadForces, multiply, precondition, forceNorm, tolerance);
    };
    if (l.eightNode)
        result.iterations =
            solve([&](const double* in, double* out) { return MultiplyAndProduct(l.quadratic, in, out); },
                  [&](const double* in, double* out) { return EightNodeCycle(l.quadratic, l.fourNode, in, out); });
    else
        result.iterations =
            solve([&](const double* in, double* out) { return MultiplyAndProduct(l.fourNode.front(), in, out); },
                  [&](const double* in, double* out) { return VCycle(l.fourNode, 0, in, out, true); });
    l.factored = true;
    if (!checkResidual) return result.iterations;

    l.MultiplyFine(v.x.Data(), v.zq.Data());
    result.relativeResidual = RelativeResidual(forces, v.zq.Data(), l.fixed, forceNorm);
    if (!l.keepVectors) v.zq.Release();
    CheckTrueResidual(result.relativeResidual, tolerance);
    return result.iterations;
}

StaticSolution GridMultigrid::Solve(const std::vector<double>& forces, double tolerance) {
    StaticSolution result;
    result.method = SolveMethod::Multigrid;
    result.levels = levelCount_;
    result.methodText = MethodText(result.levels, levels_->eightNode);
    SolveInto(forces, tolerance, true, result);
    result.displacements = CopiedOut(levels_->v.x, 2 * levels_->FineNodes());
    return result;
}

int GridMultigrid::SolveCorrection(const std::vector<double>& residual, double tolerance) {
    StaticSolution result;
    return SolveInto(residual, tolerance, false, result);
}

const double* GridMultigrid::Correction() const { return levels_->v.x.Data(); }

void GridMultigrid::ResidualForces(const std::vector<double>& forces, const std::vector<double>& displacements,
                                   std::vector<double>& residual) {
    Levels& l = *levels_;
    if (forces.size() != l.fixed.size() || displacements.size() != l.fixed.size())
        throw MultigridFailure("the forces and displacements must have two entries per node");
    IterationVectorSet& v = l.v;
    for (GridVector* w : {&v.x, &v.zq})
        if (w->Size() == 0) w->Allocate(l.FineNodes(), l.FineMargin());
    double* x = v.x.Data();
    const double* kx = v.zq.Data();
    const std::vector<unsigned char>& fixed = l.fixed;
    ParallelFor(static_cast<Index>(displacements.size()), VectorBlock, [&](Index first, Index last) {
        for (Index k = first; k < last; ++k) x[k] = fixed[k] ? 0.0 : displacements[k];
    });
    l.MultiplyFine(x, v.zq.Data());
    if (residual.size() != forces.size()) AssignTouchedOnEveryCore(residual, forces.size(), 0.0);
    ParallelFor(static_cast<Index>(forces.size()), VectorBlock, [&](Index first, Index last) {
        for (Index k = first; k < last; ++k) residual[k] = fixed[k] ? 0.0 : forces[k] - kx[k];
    });
}

StaticSolution SolveGridMultigrid(const UniformGrid& grid, const Material& material,
                                  const std::vector<unsigned char>& fixed, const std::vector<double>& forces,
                                  double tolerance, ElementFormulation formulation) {
    CheckInput(grid, material, MappedNodeCount(grid, ShapeOf(formulation)), fixed);
    CheckForces(fixed, forces, tolerance);
    return GridMultigrid(grid, material, fixed, formulation).Solve(forces, tolerance);
}

double GridMultigridBytes(const UniformGrid& grid, ElementShape shape) {
    if (grid.nx < 1 || grid.ny < 1) return 0;
    const std::vector<LevelSize> plan = PlanLevels(grid);
    const LevelSize& corners = plan.front();
    const double cornerNodes = corners.Nodes(), cornerRow = static_cast<double>(corners.nx) + 1;
    double bytes = 0;
    for (std::size_t l = 0; l < plan.size(); ++l) {
        const double nodes = plan[l].Nodes();
        const double lines = static_cast<double>(plan[l].nx) + static_cast<double>(plan[l].ny) + 2;
        // Cell widths and line types, transfers to the next level and their
        // transposes (a fine line in two gathers at most), held flags.
        bytes += lines * (sizeof(Index) + sizeof(int) + sizeof(LineTransfer) + 2 * (sizeof(Index) + sizeof(double)) +
                          sizeof(Index)) +
                 nodes;
        // Solution and right-hand side below the iteration's level.
        if (l > 0 || shape == ElementShape::Quad8)
            bytes += 2 * GridVector::Bytes(nodes, GridMargin(static_cast<double>(plan[l].nx) + 1));
    }
    // Each thread's ring of residual rows, as wide as the four-node grid's.
    bytes += static_cast<double>(SolverThreads()) * ResidualRingRows * 2 * cornerRow * sizeof(double);
    bytes += plan.back().Dofs() * LowerEntriesPerDof * CoarsestMatrixBytesPerEntry +
             plan.back().FactorEntries() * CoarsestFactorBytesPerEntry;
    if (shape == ElementShape::Quad4) {
        // The iteration's vectors.
        return bytes + IterationVectors * GridVector::Bytes(cornerNodes, GridMargin(cornerRow));
    }
    // The iteration's vectors and the smoother's two over the mesh's nodes,
    // its held flags; the four-node grid's held flags as given to it.
    const double nodes = MappedNodeCount(grid, shape);
    return bytes +
           (IterationVectors + SmootherVectors) *
               GridVector::Bytes(nodes, QuadraticMargin(static_cast<double>(grid.nx))) +
           nodes + 2 * cornerNodes;
}

}  // namespace torlek::solver
