#include "run/plate_analysis.h"

#include "platform/first_touch.h"
#include "platform/machine_memory.h"
#include "platform/parallel_for.h"
#include "platform/stopwatch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/listing_text.h"
#include "mesh/element_rounds.h"
#include "mesh/grid_counts.h"
#include "run/number_range.h"
#include "solve/element_stiffnesses.h"

namespace torlek::solver {
namespace {

constexpr double GiB = 1024.0 * 1024 * 1024;

// Held through the solve, per node and per element node: coordinates,
// restraints and forces; element connectivity.
constexpr double MeshBytesPerNode = 16 + 2 + 16;
// The check of a solution, after the solve has let go of its own: the
// displacements, K u and the magnitudes of its terms.
constexpr double CheckBytesPerNode = 16 + 16 + 16;
constexpr double BytesPerElementNode = 4;
// Held while the refinement step's multigrid solve runs: the solution it
// refines and the residual forces it solves for.
constexpr double RefinementBytesPerNode = 16 + 16;
// Made after the check, per node and per element: displacements, nodal
// stresses and their equivalents (and how many elements share the node);
// element centre stresses and their equivalents.
constexpr double ResultBytesPerNode = 16 + 24 + 8 + 4;
constexpr double ResultBytesPerElement = 24 + 8;

// The direct solve: the matrix assembled by rows and its copy by columns
// for the factor (the rows freed before it factorises), then its permuted
// copy while it is factorised, and the factor, whose fill under the
// minimum-degree ordering on a mapped mesh grows as dofs * log2(dofs)^2.
// Beside the matrix, the estimate takes the larger of 16 bytes per entry of
// the element matrices and the matrix's second copy with the factor (fitted
// to peaks measured at 10,000 and 40,000 elements of each kind, within 12 %).
constexpr double AssemblyBytesPerElementEntry = 16;
constexpr double BytesPerMatrixEntry = 12;
constexpr double FactorFillPerDofLogSquared = 0.34;

// Nodes per block of the summary's search for the largest values.
constexpr std::int64_t SummaryBlockNodes = 16384;

// Outward normals of lines 1 to 4: bottom, right, top, left.
constexpr Point LineNormals[RectangleLineCount] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

double DirectSolveBytes(double elements, double nodes, ElementShape shape) {
    const double elementDofs = 2.0 * NodesPerElement(shape);
    const double dofs = 2 * nodes;
    const double entriesPerRow = shape == ElementShape::Quad4 ? 18 : 42;
    const double assembly = elements * elementDofs * elementDofs * AssemblyBytesPerElementEntry;
    const double matrix = dofs * entriesPerRow * BytesPerMatrixEntry;
    const double log = std::log2(std::max(2.0, dofs));
    const double factor = dofs * FactorFillPerDofLogSquared * log * log * BytesPerMatrixEntry;
    return matrix + std::max(assembly, matrix + factor);
}

// "about X GiB, over the memory budget of Y GiB": three significant figures,
// or as many more as it takes for the two to differ (the estimate is over
// the budget, so it never prints as the same figure).
std::string OverBudget(double bytes, double budget) {
    int digits = 3;
    while (digits < std::numeric_limits<double>::max_digits10 &&
           Printed("%.*g", digits, bytes / GiB) == Printed("%.*g", digits, budget / GiB))
        ++digits;
    return Printed("about %.*g GiB, over the memory budget of %.*g GiB", digits, bytes / GiB, digits, budget / GiB);
}

// Weights that turn nodal values along a line into its mean over the length.
std::vector<double> LengthWeights(const Mesh& mesh, const std::vector<int>& lineNodes) {
    std::vector<double> weights(lineNodes.size(), 0.0);
    const std::size_t stride = mesh.shape == ElementShape::Quad4 ? 1 : 2;
    for (std::size_t first = 0; first + stride < lineNodes.size(); first += stride) {
        const Point a = mesh.nodes[lineNodes[first]], b = mesh.nodes[lineNodes[first + stride]];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (stride == 1) {
            weights[first] += length / 2, weights[first + 1] += length / 2;
        } else {  // Simpson's rule: exact for the quadratic edge
            weights[first] += length / 6, weights[first + 1] += 4 * length / 6, weights[first + 2] += length / 6;
        }
    }
    return weights;
}

template <typename Value>
double WeightedMean(const std::vector<int>& nodes, const std::vector<double>& weights, Value value) {
    double sum = 0, total = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) sum += weights[k] * value(nodes[k]), total += weights[k];
    return sum / total;
}

// Why a solution is not accepted, or empty if it is.
std::string CheckFailure(const SolutionCheck& check) {
    if (!check.ResidualAccepted())
        return Printed("the residual |f - K u| is %.2e of the load (limit %.2e)", check.RelativeResidual(),
                       check.RelativeResidualLimit());
    if (!check.BalanceAccepted())
        return Printed(
            "the reactions (%.9g N, %.9g N) do not balance the applied load (%.9g N, %.9g N): "
            "difference %.2e of the load, limit %.2e",
            check.reactionSum[0], check.reactionSum[1], check.appliedLoad[0], check.appliedLoad[1],
            check.RelativeImbalance(), check.RelativeImbalanceLimit());
    return "";
}

struct CheckedSolution {
    StaticSolution solution;
    SolutionCheck check;
    std::string note;
    RefinementRun refinement;
};

// How far a correction moves the displacements, each component against its
// own largest value (ComponentShare); on every core.
double CorrectionShare(const std::vector<double>& displacements, const double* correction) {
    struct Largest {
        double u[2] = {0, 0}, du[2] = {0, 0};
    };
    const std::vector<Largest> blocks = ParallelParts(
        static_cast<std::int64_t>(displacements.size()), SummaryBlockNodes, [&](std::int64_t first, std::int64_t last) {
            Largest largest;
            for (auto d = static_cast<std::size_t>(first); d < static_cast<std::size_t>(last); ++d) {
                largest.u[d % 2] = std::max(largest.u[d % 2], std::fabs(displacements[d]));
                largest.du[d % 2] = std::max(largest.du[d % 2], std::fabs(correction[d]));
            }
            return largest;
        });
    Largest all;
    for (const Largest& block : blocks)
        for (int c = 0; c < 2; ++c) {
            // NaN stays: a NaN correction is never within a tolerance.
            if (!(block.du[c] <= all.du[c])) all.du[c] = block.du[c];
            all.u[c] = std::max(all.u[c], block.u[c]);
        }
    return ComponentShare(all.u, all.du);
}

// The share of a component's largest value that round-off can leave in a
// solution of this grid. The stiffness's condition number grows as the
// square of the cells along the long side times the grid's aspect ratio (a
// strip's soft bending), so the error round-off can leave grows with
// (long^2 / short)^2 * epsilon.
double RoundOffReach(const UniformGrid& grid) {
    const double longSide = static_cast<double>(std::max(grid.nx, grid.ny));
    const double shortSide = static_cast<double>(std::min(grid.nx, grid.ny));
    const double reach = longSide * longSide / shortSide;
    return reach * reach * std::numeric_limits<double>::epsilon();
}

// The tolerance of a correction's solve where the error it corrects is
// expected to move the displacements by this share: enough to leave
// RefinementContraction of the refinement's tolerance, within
// RefinementSolveTolerance and LoosestCorrectionTolerance.
double CorrectionTolerance(double expectedShare) {
    const double enough = RefinementContraction * RefinementTolerance / expectedShare;
    return std::clamp(enough, RefinementSolveTolerance, LoosestCorrectionTolerance);
}

// The residual of an iterative solution can be as small as round-off while
// the answer is still off (a slender strip's soft bending hides in it, and
// in the small sideways component most), so the multigrid solves once more
// for the correction K du = f - K u: the correction is the error it left,
// and is added. Its residual is formed in doubles or in double-double as
// the grid asks (RoundOffRefinement), and its solve reuses the first one's
// levels (and, in doubles, its vectors: the double-double residual needs
// their room). A solve to a tolerance leaves about that share of
// the error it corrects, and the step after it sees what is left, which
// settles the answer once it is within RefinementContraction of the
// tolerance: so each solve goes only as far as the error it expects needs
// (CorrectionTolerance), the round-off the grid can leave for the first
// step and the last step's move for the others. A loose
// solve sees only the part of the error the residual shows at its
// tolerance, so a small step alone does not vouch for the answer: the
// answer is taken when a step moves each component by at most the
// tolerance of its own largest value and the step after it by at most
// RefinementContraction of that (or of the tolerance: round-off of the
// stored stiffness). The steps go on while they shrink the correction.
// Empty when taken.
std::string RefinementFailure(const StaticProblem& problem, GridMultigrid& multigrid, RoundOffRefinement arithmetic,
                              double roundOffReach, CheckedSolution& result) {
    const Stopwatch watch;
    RefinementRun& run = result.refinement;
    run.compensated = arithmetic == RoundOffRefinement::Compensated;
    const auto ended = [&](std::string failure) {
        run.seconds = watch.Seconds();
        return failure;
    };
    std::vector<double>& u = result.solution.displacements;
    std::vector<double> residual;
    double share = std::numeric_limits<double>::infinity();
    for (int step = 0; step < MaxRefinementSteps; ++step) {
        try {
            if (run.compensated)
                residual = ResidualForces(problem, u, ResidualArithmetic::Compensated);
            else
                multigrid.ResidualForces(problem.forces, u, residual);
            const double expected = step == 0 ? roundOffReach : share;
            run.iterations += multigrid.SolveCorrection(residual, CorrectionTolerance(expected));
        } catch (const MultigridFailure& failure) {
            return ended("a refinement step could not be solved (" + failure.Reported() + ")");
        }
        ++run.steps;
        const double* correction = multigrid.Correction();
        const double moved = CorrectionShare(u, correction);
        // Settled, or at the round-off of the stored stiffness far inside the tolerance.
        const bool settled = share <= RefinementTolerance && (moved <= RefinementContraction * share ||
                                                              moved <= RefinementContraction * RefinementTolerance);
        if (!(moved < share)) {
            if (settled) return ended("");
            break;  // the step did not shrink: round-off of the stored stiffness
        }
        const double previous = share;
        share = run.share = moved;
        ParallelFor(static_cast<std::int64_t>(u.size()), SummaryBlockNodes, [&](std::int64_t first, std::int64_t last) {
            for (auto d = static_cast<std::size_t>(first); d < static_cast<std::size_t>(last); ++d)
                u[d] += correction[d];
        });
        if (settled) return ended("");
        if (share <= RefinementTolerance && step + 1 == MaxRefinementSteps)
            return ended(Printed(
                "refinement steps change the displacements by %.2e and then %.2e of a component's largest: they do "
                "not settle (each must shrink the last by %.0e)",
                previous, share, RefinementContraction));
    }
    return ended(Printed("a refinement step changes the displacements by %.2e of a component's largest (limit %.0e)",
                         share, RefinementTolerance));
}

}  // namespace

RoundOffRefinement RefinementFor(const UniformGrid& grid) {
    const double reach = RoundOffReach(grid);
    if (reach <= RefinementReach * RefinementTolerance) return RoundOffRefinement::None;
    if (reach <= CompensatedReach * RefinementTolerance) return RoundOffRefinement::InDoubles;
    return RoundOffRefinement::Compensated;
}

namespace {

// A direct answer that a refinement step still moves by more than the limit
// is round-off, not a solution: the grid is beyond double precision.
void CheckDirectRoundOff(const StaticSolution& solution, const UniformGrid& grid) {
    if (solution.refinedShare <= DirectRoundOffLimit) return;
    throw std::runtime_error(Printed(
        "round-off leaves the displacements uncertain: after %d refinement steps, a step moves them by %.1e of a "
        "component's largest (limit %.0e); the stiffness of this %lld x %lld grid is too ill-conditioned for double "
        "precision (a "
        "strip this slender, this finely meshed); a coarser mesh or a less slender plate is better "
        "conditioned",
        solution.compensatedSteps + 1, solution.refinedShare, DirectRoundOffLimit, static_cast<long long>(grid.nx),
        static_cast<long long>(grid.ny)));
}

// The direct solve; a factor whose pivots vanish in round-off is refused
// as round-off, naming the grid.
StaticSolution SolveDirectOn(const StaticProblem& problem, const UniformGrid& grid) {
    try {
        return SolveDirect(problem);
    } catch (const SingularToRoundOff& error) {
        throw std::runtime_error(
            Printed("round-off leaves the displacements uncertain: %s; this %lld x %lld grid is "
                    "too ill-conditioned for double precision",
                    error.what(), static_cast<long long>(grid.nx), static_cast<long long>(grid.ny)));
    }
}

// The check of every solve's answer: its displacements must be finite, then
// how well they satisfy K u = f.
SolutionCheck CheckAnswer(const StaticProblem& problem, const std::vector<double>& displacements,
                          const PlateModel& model) {
    CheckFieldFinite(displacements, "displacements", "m", model);
    return CheckSolution(problem, displacements);
}

// The method the size chose; in the automatic method, a multigrid that
// fails or does not reach the answer gives way to the direct solve where
// memory allows it.
CheckedSolution SolveChecked(const StaticProblem& problem, const UniformGrid& grid, const ModelSize& size,
                             const PlateModel& model) {
    CheckedSolution result;
    if (size.method == SolveMethod::Direct) {
        result.solution = SolveDirectOn(problem, grid);
        CheckDirectRoundOff(result.solution, grid);
        result.check = CheckAnswer(problem, result.solution.displacements, model);
        return result;
    }
    std::string failure;
    try {
        {
            GridMultigrid multigrid(grid, problem.material, problem.fixed, problem.mesh.formulation,
                                    size.refinement == RoundOffRefinement::InDoubles);
            result.solution = multigrid.Solve(problem.forces, MultigridTolerance);
            if (size.refinement != RoundOffRefinement::None) {
                CheckFieldFinite(result.solution.displacements, "displacements", "m", model);
                failure = RefinementFailure(problem, multigrid, size.refinement, RoundOffReach(grid), result);
            }
        }  // the multigrid lets go of its memory before the check takes its own
        if (failure.empty()) {
            result.check = CheckAnswer(problem, result.solution.displacements, model);
            failure = CheckFailure(result.check);
        }
    } catch (const MultigridFailure& error) {
        if (size.choice != MethodChoice::Automatic) throw std::runtime_error(error.Reported());
        failure = error.what();
    } catch (const std::runtime_error& error) {  // the displacements out of range (number_range.h)
        if (size.choice != MethodChoice::Automatic) throw;
        failure = error.what();
    }
    if (failure.empty()) return result;
    failure = Printed("multigrid did not reach the answer on this %lld x %lld grid: %s",
                      static_cast<long long>(grid.nx), static_cast<long long>(grid.ny), failure.c_str());
    if (size.choice != MethodChoice::Automatic) throw std::runtime_error(failure);
    if (size.directBytes > size.budget)
        throw std::runtime_error(failure + "; the direct solve would need " +
                                 OverBudget(size.directBytes, size.budget));
    result.solution = {};
    result.solution = SolveDirectOn(problem, grid);
    if (result.solution.refinedShare > DirectRoundOffLimit) {
        try {
            CheckDirectRoundOff(result.solution, grid);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(failure + "; solved directly instead, but " + error.what());
        }
    }
    result.check = CheckAnswer(problem, result.solution.displacements, model);
    result.note = failure + "; solved directly instead";
    return result;
}

// The run's work in the units of ThreadsForWork: its nodes, each of an
// eight-node plate costing the solve about twice one of a four-node plate
// (its stencil reaches further, and the four-node grid of its corners is
// solved too). A small plate so runs on fewer threads than requested.
constexpr double EightNodeWorkPerNode = 2;
double RunWork(double nodes, ElementShape shape) {
    return shape == ElementShape::Quad4 ? nodes : EightNodeWorkPerNode * nodes;
}

// The strains of a stress of plane stress that its principal strains are
// made of: the in-plane strains through the compliance (their mean, half
// their difference and half the shear) and the thickness strain.
struct StrainParts {
    double mean, halfDifference, halfShear, thickness;
};
// A node's StrainParts from its stresses, through the material's
// compliance, with 1 / E worked out once: four divisions per node took most
// of the summary's time.
class StrainPartsOf {
  public:
    explicit StrainPartsOf(const Material& material)
        : perModulus_(1 / material.youngsModulus), nu_(material.poissonRatio) {}
    StrainParts operator()(const Stress& s) const {
        const double ex = (s.sx - nu_ * s.sy) * perModulus_, ey = (s.sy - nu_ * s.sx) * perModulus_;
        const double gxy = 2 * (1 + nu_) * s.sxy * perModulus_;
        return {(ex + ey) / 2, (ex - ey) / 2, gxy / 2, nu_ * (s.sx + s.sy) * perModulus_};
    }

  private:
    double perModulus_, nu_;
};

// The largest principal strain in size.
double LargestStrain(const StrainParts& p) {
    const double inPlane = std::fabs(p.mean) + PlanarLength(p.halfDifference, p.halfShear);
    return std::max(inPlane, std::fabs(p.thickness));
}

// No less than LargestStrain(p), without its square root: the hypotenuse
// bounded by the sum of its sides, with room for the roundings of both.
constexpr double StrainBoundRoom = 1e-12;
double LargestStrainBound(const StrainParts& p) {
    const double sides = std::fabs(p.mean) + std::fabs(p.halfDifference) + std::fabs(p.halfShear);
    return std::max(sides * (1 + StrainBoundRoom), std::fabs(p.thickness));
}

// A line held in UX and UY, and one held in neither.
bool FullyHeld(const LineRestraint& restraint) { return restraint.ux && restraint.uy; }
bool Unheld(const LineRestraint& restraint) { return !restraint.ux && !restraint.uy; }

}  // namespace

CornerSingularities FindSingularCorners(const PlateModel& model, const PlateMesh& plate) {
    CornerSingularities result;
    // Corner k is where line k - 1 ends and line k starts, line k's first node.
    for (int k = 0; k < RectangleLineCount; ++k) {
        const int before = (k + RectangleLineCount - 1) % RectangleLineCount;
        const LineRestraint& a = model.restraints[before];
        const LineRestraint& b = model.restraints[k];
        int held = -1, other = -1;
        if (FullyHeld(a) && Unheld(b)) held = before, other = k;
        if (FullyHeld(b) && Unheld(a)) held = k, other = before;
        if (held < 0) continue;
        const int node = plate.lineNodes[k].front();
        result.corners.push_back({held + 1, other + 1, {node, plate.mesh.At(node)}});
    }
    const Rectangle& r = plate.rectangle;
    result.radius = std::max(SingularZoneShare * std::min(r.width, r.height),
                             SingularZoneElements * std::max(plate.grid.dx, plate.grid.dy));
    return result;
}

void ApplyLineCondition(const PlateModel& model, const PlateMesh& plate, int line, StaticProblem& problem) {
    for (int node : plate.lineNodes[line]) {
        if (model.restraints[line].ux) problem.fixed[2 * node] = 1;
        if (model.restraints[line].uy) problem.fixed[2 * node + 1] = 1;
    }
    if (model.pressures[line])
        AddEdgePressure(plate.mesh, plate.lineNodes[line], *model.pressures[line], problem.forces);
}

ModelSize EstimateModelSize(const PlateModel& model, MethodChoice choice) {
    const ElementShape shape = model.element->shape;
    ModelSize size;
    size.grid = model.MeshGrid();
    size.elements = size.grid.Elements();
    size.nodes = MappedNodeCount(size.grid, shape);
    const bool multigrid =
        choice == MethodChoice::Multigrid || (choice == MethodChoice::Automatic && size.elements > DirectElementLimit);
    size.choice = choice;
    size.method = multigrid ? SolveMethod::Multigrid : SolveMethod::Direct;
    size.budget = MemoryBudgetBytes();
    size.threads = ThreadsForWork(RunWork(size.nodes, shape), SolverThreads());
    size.refinement = multigrid ? RefinementFor(size.grid) : RoundOffRefinement::None;
    // The solve's own peak, the check's and then the results', each on top
    // of the mesh.
    const double results = size.nodes * ResultBytesPerNode + size.elements * ResultBytesPerElement;
    const double mesh =
        ProcessBaseBytes + size.nodes * MeshBytesPerNode + size.elements * BytesPerElementNode * NodesPerElement(shape);
    size.directBytes = mesh + std::max(DirectSolveBytes(size.elements, size.nodes, shape), results);
    // Where the refinement step runs, a second multigrid solve on top of the first's answer.
    const double multigridSolve =
        GridMultigridBytes(size.grid, shape) +
        (size.refinement != RoundOffRefinement::None ? RefinementBytesPerNode * size.nodes : 0);
    size.bytes =
        multigrid ? mesh + std::max({multigridSolve, CheckBytesPerNode * size.nodes, results}) : size.directBytes;
    return size;
}

void CheckMemoryBudget(const ModelSize& size) {
    if (size.bytes <= size.budget) return;
    const std::string model = "model too large: " + ElementCountText(size.grid) + " (" + DivisionsText(size.grid) + ")";
    // Beyond the count, the estimate is of the held count: less than the need, so not given.
    if (ElementsUncounted(size.grid))
        throw std::runtime_error(model + Printed(", far over the memory budget of %.3g GiB", size.budget / GiB) +
                                 "; use a larger element size");
    throw std::runtime_error(model + " would need " + OverBudget(size.bytes, size.budget) +
                             "; use a larger element size");
}

PlateResults AnalysePlate(const PlateModel& model, const ModelSize& size) {
    const ThreadLimit threads(size.threads);
    Stopwatch stage;
    PlateResults results;
    results.threads = LoopThreads();
    results.element = model.element;
    results.size = size;
    results.material = model.MaterialOf();
    results.plate = MapMesh(*model.rectangle, size.grid, model.element->shape);
    results.plate.mesh.formulation = model.element->formulation;
    MarkTranslates(results.plate.mesh);
    MarkElementRounds(results.plate.mesh);
    const Mesh& mesh = results.plate.mesh;
    const std::size_t dofs = 2 * mesh.nodes.size();

    StaticProblem problem{mesh, results.material, {}, {}};
    AssignTouchedOnEveryCore(problem.fixed, dofs, static_cast<unsigned char>(0));
    AssignTouchedOnEveryCore(problem.forces, dofs, 0.0);
    for (int line = 0; line < RectangleLineCount; ++line) {
        ApplyLineCondition(model, results.plate, line, problem);
        if (model.pressures[line]) CheckLoadRange(problem.forces, results.plate.lineNodes[line], line, model);
    }
    // Every element of the mapped mesh is a translate of the first.
    CheckStiffnessRange(ElementStiffness(mesh.formulation, GatherPoints(mesh, 0), results.material),
                        2 * NodesPerElement(mesh.shape), model);

    results.meshSeconds = stage.Lap();
    CheckedSolution checked = SolveChecked(problem, results.plate.grid, size, model);
    results.solveSeconds = stage.Lap();
    results.solution = std::move(checked.solution);
    results.check = std::move(checked.check);
    results.methodNote = std::move(checked.note);
    results.refinement = checked.refinement;
    const std::vector<double>& u = results.solution.displacements;
    if (!results.check.reactionsFinite) ThrowFieldOverflow("reactions", "N", model);
    const std::string failure = CheckFailure(results.check);
    if (!failure.empty()) throw std::runtime_error("the solution failed its check: " + failure);

    results.stresses = RecoverStresses(mesh, results.material, u);
    CheckStressesFinite(results.stresses, model);
    results.energyError = EstimateEnergyError(mesh, results.material, u, results.stresses.nodal);

    // The largest of each and the first node that has it, over every node
    // and over those outside the singular corners' zones: found in fixed
    // blocks on every core, the blocks taken in order.
    CornerSingularities& singular = results.singularities;
    singular = FindSingularCorners(model, results.plate);
    const double zoneSquared = singular.radius * singular.radius * (1 + SingularZoneRoundOff);
    const auto zoneOf = [&](std::size_t n) {
        for (std::size_t c = 0; c < singular.corners.size(); ++c) {
            const Point corner = mesh.nodes[singular.corners[c].at.node];
            const double dx = mesh.nodes[n].x - corner.x, dy = mesh.nodes[n].y - corner.y;
            if (dx * dx + dy * dy <= zoneSquared) return static_cast<int>(c);
        }
        return -1;
    };
    struct Largest {
        bool found = false;
        double value = 0;
        std::size_t at = 0;
        void Take(double candidate, std::size_t node) {
            if (!found || candidate > value) found = true, value = candidate, at = node;
        }
        void Take(const Largest& block) {
            if (block.found) Take(block.value, block.at);
        }
    };
    struct Summary {
        Largest displacement, sy, vonMises, syAway, vonMisesAway, strain, strainAway;
    };
    const StrainPartsOf strainParts(results.material);
    const std::vector<Summary> blocks = ParallelParts(
        static_cast<std::int64_t>(mesh.nodes.size()), SummaryBlockNodes, [&](std::int64_t first, std::int64_t last) {
            Summary summary;
            for (auto n = static_cast<std::size_t>(first); n < static_cast<std::size_t>(last); ++n) {
                const Stress& s = results.stresses.nodal[n];
                const double vonMises = results.stresses.nodalVonMises[n];
                summary.displacement.Take(PlanarLength(u[2 * n], u[2 * n + 1]), n);
                summary.sy.Take(s.sy, n);
                summary.vonMises.Take(vonMises, n);
                // A node whose strain cannot pass the block's largest away
                // from the corners (no more than the largest over all) changes
                // neither: its strain is not worked out.
                const StrainParts parts = strainParts(s);
                const bool strainCounts =
                    !(summary.strainAway.found && LargestStrainBound(parts) < summary.strainAway.value);
                const double strain = strainCounts ? LargestStrain(parts) : 0;
                if (strainCounts) summary.strain.Take(strain, n);
                if (zoneOf(n) < 0) {
                    summary.syAway.Take(s.sy, n), summary.vonMisesAway.Take(vonMises, n);
                    if (strainCounts) summary.strainAway.Take(strain, n);
                }
            }
            return summary;
        });
    Summary summary;
    for (const Summary& block : blocks) {
        summary.displacement.Take(block.displacement);
        summary.sy.Take(block.sy);
        summary.vonMises.Take(block.vonMises);
        summary.syAway.Take(block.syAway);
        summary.vonMisesAway.Take(block.vonMisesAway);
        summary.strain.Take(block.strain);
        summary.strainAway.Take(block.strainAway);
    }
    if (!blocks.empty()) {
        const auto location = [&mesh](const Largest& largest) {
            return Location{static_cast<int>(largest.at), mesh.At(largest.at)};
        };
        results.largestDisplacement = summary.displacement.value;
        results.largestDisplacementAt = location(summary.displacement);
        results.largestSY = summary.sy.value;
        results.largestSYAt = location(summary.sy);
        results.largestVonMises = summary.vonMises.value;
        results.largestVonMisesAt = location(summary.vonMises);
        const auto away = [&](const Largest& largest, const Largest& outside) {
            AwayFromCorners result;
            result.corner = zoneOf(largest.at);
            if (outside.found) result.largest = outside.value, result.at = location(outside);
            return result;
        };
        singular.sy = away(summary.sy, summary.syAway);
        singular.vonMises = away(summary.vonMises, summary.vonMisesAway);
        const Largest& strain = summary.strainAway.found ? summary.strainAway : summary.strain;
        results.remarks.largestStrain = strain.value;
        results.remarks.largestStrainAt = location(strain);
    }
    results.remarks.zeroLoad = results.largestDisplacement == 0;
    // Unloaded, every stress is zero: no corner's stress stands out, and the
    // largest is only the first node's.
    if (results.remarks.zeroLoad) singular = CornerSingularities{};
    results.remarks.nx = results.plate.grid.nx;
    results.remarks.ny = results.plate.grid.ny;

    for (int line = 0; line < RectangleLineCount; ++line) {
        if (!model.pressures[line]) continue;
        const std::vector<int>& nodes = results.plate.lineNodes[line];
        const std::vector<double> weights = LengthWeights(mesh, nodes);
        const Point normal = LineNormals[line];
        const auto normalDisplacement = [&](int n) { return normal.x * u[2 * n] + normal.y * u[2 * n + 1]; };
        LoadedEdge edge;
        edge.line = line + 1;
        edge.pressure = *model.pressures[line];
        edge.normalDisplacement.least = edge.normalDisplacement.largest = normalDisplacement(nodes[0]);
        for (int n : nodes) {
            edge.normalDisplacement.least = std::min(edge.normalDisplacement.least, normalDisplacement(n));
            edge.normalDisplacement.largest = std::max(edge.normalDisplacement.largest, normalDisplacement(n));
        }
        edge.normalDisplacement.mean = WeightedMean(nodes, weights, normalDisplacement);
        edge.meanSY = WeightedMean(nodes, weights, [&](int n) { return results.stresses.nodal[n].sy; });
        edge.meanVonMises = WeightedMean(nodes, weights, [&](int n) { return results.stresses.nodalVonMises[n]; });
        results.loadedEdges.push_back(edge);
    }
    results.recoverySeconds = stage.Lap();
    return results;
}

}  // namespace torlek::solver
