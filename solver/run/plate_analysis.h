#pragma once
// The plate the script describes, meshed, solved and summarised: what the
// listing reports and the result files show.

#include <array>
#include <string>
#include <vector>

#include "results/energy_error.h"
#include "multigrid/grid_multigrid.h"
#include "mesh/plate_mesh.h"
#include "script/plate_model.h"
#include "solve/solution_check.h"
#include "results/nodal_stresses.h"
#include "solve/static_solve.h"

namespace torlek::solver {

enum class MethodChoice { Automatic, Direct, Multigrid };

// Meshes with more elements than this are solved by multigrid conjugate
// gradients, smaller ones directly. Solve times on one thread (direct /
// multigrid, ms) on the pulled unit plate:
//   elements        100    196    400    816   10,000   40,000
//   four-node      1 / 1  2 / 1  4 / 2  7 / 5  142 / 20  1350 / 46
//   eight-node     3 / 1  7 / 3 15 / 5 29 / 11 1317 / 79 15400 / 390
// Multigrid is ahead from 100 elements on; at 100 both take a millisecond
// and the direct solve is exact.
constexpr double DirectElementLimit = 100;
constexpr double MultigridTolerance = 1e-12;
// A multigrid solution is taken when a refinement step changes each
// displacement component by no more than this share of the component's own
// largest value (ComponentShare in solve/static_solve.h), within this many
// steps; each step is solved to this tolerance.
constexpr double RefinementTolerance = 1e-7;
constexpr int MaxRefinementSteps = 4;
// The step after one within the tolerance must move the displacements by at
// most this share of that step's move: refinement that converges shrinks
// each step by about the solve's tolerance; steps that barely shrink show an
// error the loose solves do not resolve.
constexpr double RefinementContraction = 1e-2;
constexpr double RefinementSolveTolerance = 1e-3;
// Where the error a step corrects is far inside the tolerance, its solve
// goes as far as that error needs, never looser than this: a step must find
// the correction's size to a digit.
constexpr double LoosestCorrectionTolerance = 0.5;

// How a multigrid answer is refined against round-off, by the share of a
// component's largest value that round-off can leave on the grid
// (RefinementFor). Within RefinementReach of the tolerance a step could find
// nothing, and none is taken. Within CompensatedReach of it the residual of
// the finest level's stencil in doubles, whose round-off follows the
// differences between neighbours, is accurate to far inside the tolerance;
// beyond it (slender strips) each residual is formed element by element in
// double-double.
enum class RoundOffRefinement { None, InDoubles, Compensated };
constexpr double RefinementReach = 1e-2;
constexpr double CompensatedReach = 1e-1;
RoundOffRefinement RefinementFor(const UniformGrid& grid);

// What the refinement of a multigrid answer took: its steps, the
// conjugate-gradient iterations of their solves, and its time.
struct RefinementRun {
    int steps = 0;  // 0 where no refinement ran
    int iterations = 0;
    double seconds = 0;
    double share = 0;  // how far the last step moved the displacements (ComponentShare)
    bool compensated = false;
};
// A direct solution is refused when, after its refinement, the last step
// still moves a component by more than this share of its own largest value.
constexpr double DirectRoundOffLimit = 1e-7;

// The unit the listing and the refusals give memory in.
constexpr double Mebibyte = 1024.0 * 1024;
// Of the estimate, what the process holds before any model: code,
// libraries, the heap's first arenas.
constexpr double ProcessBaseBytes = 4 * Mebibyte;

struct ModelSize {
    UniformGrid grid;
    double elements = 0;
    double nodes = 0;
    MethodChoice choice = MethodChoice::Automatic;
    SolveMethod method = SolveMethod::Direct;
    double bytes = 0;        // estimated peak for meshing, solving and reporting
    double directBytes = 0;  // the same for the direct solve, where multigrid falls back to it
    double budget = 0;       // what the machine gives: MemoryBudgetBytes() in machine_memory.h
    int threads = 1;         // of the solver's threads, those its work pays for (ThreadsForWork)
    RoundOffRefinement refinement = RoundOffRefinement::None;  // of a multigrid answer (RefinementFor)
};

// What amesh works out, once: the grid, the method and the memory they need.
ModelSize EstimateModelSize(const PlateModel& model, MethodChoice choice);
// Throws std::runtime_error naming the element count and the budget when
// the estimate exceeds the size's budget.
void CheckMemoryBudget(const ModelSize& size);

struct Location {
    int node = -1;
    Point at;
};

struct RangeSummary {
    double least = 0;
    double mean = 0;  // mean along the edge's length
    double largest = 0;
};

struct LoadedEdge {
    int line = 0;  // 1 to 4
    double pressure = 0;
    RangeSummary normalDisplacement;  // along the outward normal
    double meanSY = 0;
    double meanVonMises = 0;
};

// A corner of the rectangle where a line held in UX and UY meets a line held
// in neither (free or loaded). In plane elasticity the stress there grows
// without bound, as r^-0.46 towards the corner (Williams' clamped-free
// wedge), so its nodal stress grows as the mesh is refined. A line held in
// one direction is a mirror (held normal to itself) or an antimirror (held
// along itself): a corner of it with a held line reflects into a straight
// held edge, one with a free line into a straight free edge, and neither is
// singular; two held lines at a right angle are not singular either.
struct SingularCorner {
    int heldLine = 0;   // 1 to 4
    int otherLine = 0;  // 1 to 4
    Location at;        // the corner's node
};

// The zone of a corner: the nodes within this share of the plate's shorter
// side of it, and within at least this many elements' longer side. The
// stress within a few elements of the corner is the singularity smeared by
// the mesh; beyond a fixed share of the plate, the largest value converges
// as the mesh is refined (the figures in solver/README.md).
constexpr double SingularZoneShare = 0.2;
constexpr double SingularZoneElements = 2;
// A node lies in the zone when its distance from the corner is within the
// radius to this share of it: nodes at the radius's distance are in,
// whatever the grid's coordinates round to.
constexpr double SingularZoneRoundOff = 1e-9;

// One stress's largest value outside every singular corner's zone, and the
// corner whose zone holds its largest value of all.
struct AwayFromCorners {
    int corner = -1;     // of CornerSingularities::corners; -1 where no zone holds the largest value
    double largest = 0;  // outside every zone
    Location at;         // node -1 where every node lies within a zone
};

struct CornerSingularities {
    std::vector<SingularCorner> corners;  // counter-clockwise from the bottom left
    double radius = 0;                    // of each corner's zone
    AwayFromCorners sy, vonMises;
};

// The energy error SEPC means something from this many elements along each
// side. The estimate (results/energy_error.h) is the energy of the averaged
// nodal stresses less each element's own; at a node that one element alone
// touches, the average is that element's stress and the difference zero by
// construction. With one element along a side no element meets another
// across it, and the estimate sees none of the error that way (0 % on one
// element, whatever the true error); with two, every element has a corner
// of the plate to itself; from three, some element's every node is shared
// by four. On the default plate the estimate is, of the true energy error,
// 0.44 at 2 a side, 0.53 at 3 and 0.62 on fine meshes with 182; 0.59, 0.72
// and 0.79 with 42; 0.36 from 2 a side on with 183.
constexpr std::int64_t EnergyErrorElementsPerSide = 3;
// Linear elasticity holds for small strains: its strain leaves out the
// squares of the displacement gradients, which change a stretch's strain by
// half of itself times itself, 0.5 % of the strain at 1 % and growing with
// it; and no metal stays elastic that far (steel yields near 0.2 %).
constexpr double SmallStrainLimit = 0.01;

// What makes an answer mean nothing, said beside it; the run is not refused.
struct AnswerRemarks {
    bool zeroLoad = false;  // every displacement is zero: the load is zero, and so is the answer
    // The mesh's divisions: where either is below EnergyErrorElementsPerSide,
    // the SEPC figure means nothing.
    std::int64_t nx = 0, ny = 0;
    // The largest principal strain in size (the thickness strain among
    // them), at a node away from the restraint's singular corners where
    // any node lies away.
    double largestStrain = 0;
    Location largestStrainAt;

    bool EnergyErrorMeaningless() const { return nx < EnergyErrorElementsPerSide || ny < EnergyErrorElementsPerSide; }
    bool BeyondSmallStrain() const { return largestStrain > SmallStrainLimit; }
};

// The summary's largest values and where they are: what the listing and a
// results window report of a solved plate.
struct PlateFigures {
    double largestDisplacement = 0;
    Location largestDisplacementAt;
    std::vector<LoadedEdge> loadedEdges;
    double largestSY = 0;
    Location largestSYAt;
    double largestVonMises = 0;
    Location largestVonMisesAt;
    CornerSingularities singularities;
    AnswerRemarks remarks;
};

struct PlateResults : PlateFigures {
    const ElementKind* element = nullptr;
    ModelSize size;  // as estimated when meshed
    Material material;
    PlateMesh plate;
    StaticSolution solution;
    std::string methodNote;    // why the solution came from another method than the one chosen; empty if not
    SolutionCheck check;       // residual and balance of the solution
    RefinementRun refinement;  // of the multigrid's answer against round-off
    StressField stresses;
    EnergyError energyError;  // of the stresses: how good the mesh is
    double solveSeconds = 0;  // assembly and solution, a refinement included
    // The analysis's other stages, for the listing's table of stage times.
    double meshSeconds = 0;      // the mapped mesh, its restraints and loads
    double recoverySeconds = 0;  // stresses, energy error and the summary's figures
    int threads = 1;             // the threads the solve and what follows ran on
};

// Meshes, solves and summarises the model at the size estimated (and
// checked) when it was meshed. In the automatic method a multigrid solution
// that fails its check (or a multigrid solve that fails) is replaced by the
// direct solve where the memory budget allows it. Throws std::runtime_error
// naming the cause if the solution fails its check (residual or balance of
// the reactions) or a number overflows or underflows.
PlateResults AnalysePlate(const PlateModel& model, const ModelSize& size);

// The singular corners of the model's restraints on the mapped mesh, and
// the radius of their zones; their stresses are not yet looked at.
CornerSingularities FindSingularCorners(const PlateModel& model, const PlateMesh& plate);

// The restraint and the pressure the model puts on `line` (0..3), on the
// mapped mesh: its nodes' held degrees of freedom and its nodal forces.
void ApplyLineCondition(const PlateModel& model, const PlateMesh& plate, int line, StaticProblem& problem);

}  // namespace torlek::solver
