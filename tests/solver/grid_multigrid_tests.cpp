#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "mesh/plate_mesh.h"
#include "multigrid/grid_multigrid.h"
#include "solve/solution_check.h"
#include "solve/static_solve.h"
#include "thread_count.h"

namespace torlek::solver {
namespace {

constexpr double YoungsModulus = 200e9;
constexpr double TopPressure = -1e6;  // pulls the top edge up
constexpr double RightPressure = 2e5;
constexpr double AgreementTolerance = 1e-8;
constexpr double ResidualTolerance = 1e-9;
constexpr double MultigridTolerance = 1e-12;
// Near nu = -1 the shear stiffness dwarfs the bulk one and point smoothing
// slows, as it does on the eight-node level when cells are far from square;
// the solve still converges, well within its limit.
constexpr int MaxAuxeticIterations = 120;
constexpr int MaxEightNodeLongCellIterations = 50;
// With a working coarse correction these grids take 11 to 19 iterations;
// smoothing alone takes hundreds.
constexpr int MaxMultilevelIterations = 25;

enum class Restraint {
    BottomEdge,            // every node of line 1 held
    RollerBottom,          // line 1 held in y, its first node also in x; the right edge
                           // pushed too
    LeftEdgeAndOddColumn,  // line 4 held, and a column of nodes that no coarse
                           // grid line passes through
    TwoRowsOfTheLeftEdge,  // nodes 1 and 2 up line 4 held in x, node 1 in y: one
                           // coarse row is nearest to both
};

struct GridCase {
    const char* name;
    std::int64_t nx, ny;
    double width, height;
    double poissonRatio;
    Restraint restraint;
    bool multilevel;  // big enough for coarse levels below the direct solve
    ElementFormulation formulation = ElementFormulation::Bilinear;
    int iterationLimit = MaxMultilevelIterations;  // when multilevel
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

// The case's mapped mesh, restraints and loads, for both solvers.
struct GridProblem {
    explicit GridProblem(const GridCase& c)
        : plate(MapMesh(Area(c), GridOver(Area(c), c.nx, c.ny), ShapeOf(c.formulation))),
          problem{plate.mesh,
                  {YoungsModulus, c.poissonRatio},
                  std::vector<unsigned char>(Dofs(), 0),
                  std::vector<double>(Dofs(), 0.0)} {
        plate.mesh.formulation = c.formulation;
        std::vector<unsigned char>& fixed = problem.fixed;
        const auto hold = [&](int node) { fixed[2 * node] = fixed[2 * node + 1] = 1; };
        switch (c.restraint) {
            case Restraint::BottomEdge:
                for (int node : plate.lineNodes[0]) hold(node);
                break;
            case Restraint::RollerBottom:
                for (int node : plate.lineNodes[0]) fixed[2 * node + 1] = 1;
                fixed[2 * plate.lineNodes[0].front()] = 1;
                AddEdgePressure(plate.mesh, plate.lineNodes[1], RightPressure, problem.forces);
                break;
            case Restraint::LeftEdgeAndOddColumn: {
                for (int node : plate.lineNodes[3]) hold(node);
                const double x = plate.grid.dx * static_cast<double>((c.nx / 2) | 1);
                for (std::size_t n = 0; n < plate.mesh.nodes.size(); ++n)
                    if (std::abs(plate.mesh.At(n).x - x) < 1e-9 * c.width) hold(static_cast<int>(n));
                break;
            }
            case Restraint::TwoRowsOfTheLeftEdge:
                for (std::size_t n = 0; n < plate.mesh.nodes.size(); ++n) {
                    const Point at = plate.mesh.At(n);
                    if (std::abs(at.x) > 1e-9 * c.width) continue;
                    const long long row = std::llround(at.y / plate.grid.dy);
                    if (row == 1 || row == 2) fixed[2 * n] = 1;
                    if (row == 1) fixed[2 * n + 1] = 1;
                }
                break;
        }
        AddEdgePressure(plate.mesh, plate.lineNodes[2], TopPressure, problem.forces);
    }
    GridProblem(const GridProblem&) = delete;
    GridProblem& operator=(const GridProblem&) = delete;
    std::size_t Dofs() const { return 2 * plate.mesh.nodes.size(); }

    static Rectangle Area(const GridCase& c) { return {c.width / 2, c.height / 2, c.width, c.height}; }

    PlateMesh plate;        // and its grid, for the multigrid solve
    StaticProblem problem;  // refers to plate.mesh
};

double MaxAbs(const std::vector<double>& values) {
    double m = 0;
    for (double v : values) m = std::max(m, std::abs(v));
    return m;
}

class GridMultigridAgreement : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridMultigridAgreement, MatchesDirectSolve) {
    const GridCase& c = GetParam();
    const GridProblem p(c);
    const StaticSolution direct = SolveDirect(p.problem);
    const StaticSolution grid = SolveGridMultigrid(p.plate.grid, p.problem.material, p.problem.fixed, p.problem.forces,
                                                   MultigridTolerance, c.formulation);

    ASSERT_EQ(grid.displacements.size(), direct.displacements.size());
    const double scale = MaxAbs(direct.displacements);
    ASSERT_GT(scale, 0);
    double worst = 0;
    for (std::size_t d = 0; d < direct.displacements.size(); ++d) {
        worst = std::max(worst, std::abs(grid.displacements[d] - direct.displacements[d]));
        if (p.problem.fixed[d]) {
            EXPECT_EQ(grid.displacements[d], 0.0) << "held dof " << d;
        }
    }
    EXPECT_LT(worst / scale, AgreementTolerance);
    EXPECT_LT(grid.relativeResidual, ResidualTolerance);
    EXPECT_GE(grid.iterations, 1);
    if (c.multilevel) {
        EXPECT_GT(grid.levels, 1);
        EXPECT_LE(grid.iterations, c.iterationLimit);
    }
}

const GridCase AgreementCases[] = {
    {"OneElement", 1, 1, 1.0, 1.0, 0.3, Restraint::BottomEdge, false},
    {"ThreeBySeven", 3, 7, 0.9, 0.7, 0.3, Restraint::BottomEdge, false},
    {"TenByThirty", 10, 30, 1.0, 0.6, 0.25, Restraint::RollerBottom, false},
    {"OddColumnsWideCells", 71, 50, 1.42, 0.5, 0.3, Restraint::BottomEdge, true},
    // 119 cells coarsen to 60, whose lines fall between the fine ones, so
    // fine lines are interpolated from all along the coarse cells.
    {"TallCellsAspectFive", 119, 45, 0.238, 0.45, 0.3, Restraint::BottomEdge, true},
    {"FlatCellsAspectFiveNearHalf", 45, 119, 0.45, 0.238, 0.49, Restraint::BottomEdge, true},
    {"RollerAuxetic", 80, 53, 0.8, 0.53, -0.9, Restraint::RollerBottom, true},
    {"HeldOffCoarseLines", 64, 63, 1.0, 1.0, 0.3, Restraint::LeftEdgeAndOddColumn, true},
    {"NearIncompressible", 66, 65, 1.0, 1.0, 0.499, Restraint::BottomEdge, true},
    // 2^k - 1 cells coarsen to 2^(k-1) cells, whose lines fall between the
    // fine ones, and then halve; a held column lies off every coarse line.
    {"PowerOfTwoLessOne", 127, 127, 1.0, 1.0, 0.3, Restraint::BottomEdge, true},
    {"PowerOfTwoLessOneByPowerOfTwo", 127, 64, 1.27, 0.64, 0.3, Restraint::RollerBottom, true},
    {"PowerOfTwoLessOneHeldOffCoarseLines", 127, 63, 1.0, 0.5, 0.3, Restraint::LeftEdgeAndOddColumn, true},
    // Held at three degrees of freedom on rows 1 and 2, which 63 rows coarsen
    // to 32 with both nearest to coarse row 1: holding that row alone would
    // leave the coarse grid free to turn.
    {"PowerOfTwoLessOneHeldOnTwoNearRows", 63, 63, 1.0, 1.0, 0.3, Restraint::TwoRowsOfTheLeftEdge, true},
    {"NearlyAuxeticLimit", 65, 66, 1.0, 1.0, -0.99, Restraint::RollerBottom, true, ElementFormulation::Bilinear,
     MaxAuxeticIterations},
    // A plate of aspect 1:10,000, one square cell deep, and a wide strip.
    {"StripTenThousandToOne", 10000, 1, 1.0, 1e-4, 0.3, Restraint::BottomEdge, false},
    {"WideStripTenDeep", 2000, 10, 2.0, 0.01, 0.3, Restraint::BottomEdge, true},
    {"EightNodeOneElement", 1, 1, 1.0, 1.0, 0.3, Restraint::BottomEdge, false, ElementFormulation::Serendipity2x2},
    {"EightNodeThreeBySeven", 3, 7, 0.9, 0.7, 0.3, Restraint::RollerBottom, false, ElementFormulation::Serendipity2x2},
    {"EightNodeOddCounts", 33, 31, 1.1, 0.9, 0.3, Restraint::BottomEdge, true, ElementFormulation::Serendipity2x2},
    {"EightNodePowerOfTwoLessOne", 63, 63, 1.0, 1.0, 0.3, Restraint::BottomEdge, true,
     ElementFormulation::Serendipity2x2},
    {"EightNodePowerOfTwoLessOneByMoreOne", 127, 65, 1.27, 0.65, 0.3, Restraint::LeftEdgeAndOddColumn, true,
     ElementFormulation::Serendipity2x2},
    {"EightNodeEvenCounts", 32, 32, 1.0, 1.0, 0.3, Restraint::BottomEdge, true, ElementFormulation::Serendipity2x2},
    {"EightNodeTallCellsAspectFive", 60, 23, 0.24, 0.46, 0.3, Restraint::BottomEdge, true,
     ElementFormulation::Serendipity2x2, MaxEightNodeLongCellIterations},
    {"EightNodeHeldOffCoarseLines", 32, 31, 1.0, 1.0, 0.3, Restraint::LeftEdgeAndOddColumn, true,
     ElementFormulation::Serendipity2x2},
    {"EightNodeNearIncompressible", 31, 32, 1.0, 1.0, 0.499, Restraint::RollerBottom, true,
     ElementFormulation::Serendipity2x2},
    {"EightNodeNearlyAuxeticLimit", 32, 31, 1.0, 1.0, -0.99, Restraint::BottomEdge, true,
     ElementFormulation::Serendipity2x2, MaxAuxeticIterations},
    {"EightNodeThreeByThree", 33, 33, 1.0, 1.0, 0.3, Restraint::BottomEdge, true, ElementFormulation::Serendipity3x3},
    // A column twenty cells high per cell across, held at its foot.
    {"EightNodeColumnTwentyToOne", 10, 200, 0.1, 2.0, 0.3, Restraint::BottomEdge, true,
     ElementFormulation::Serendipity2x2},
    {"EightNodeStripTenThousandToOne", 10000, 1, 1.0, 1e-4, 0.3, Restraint::BottomEdge, true,
     ElementFormulation::Serendipity2x2},
};

INSTANTIATE_TEST_SUITE_P(Grids, GridMultigridAgreement, ::testing::ValuesIn(AgreementCases),
                         [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

// A strip held at one short end and pulled at the other is mirror-symmetric
// about its centre line, and its sideways field (the Poisson contraction) is
// thousands of times smaller than its stretch. A stencil product that sums
// K_ij x_j of the large stretch leaves round-off of eps |K| |x| per node, which
// the strip's soft sideways bending takes up many times over; the multigrid
// forms K_ij (x_j - x_i), so its answer keeps the symmetry. Wide strips, held
// along a long side, have no soft mode: they agree with the direct solve.
struct StripCase {
    const char* name;
    std::int64_t nx, ny;
    double width, height;
    ElementFormulation formulation;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

// With a working coarse correction the strips take 11 to 14 iterations.
constexpr int MaxStripIterations = 30;
// Of each component's largest value: the symmetry the multigrid keeps (the
// sum of K_ij x_j leaves 0.2 to 2 here), and the agreement with the direct
// solve, which is as exact as double precision lets it be on a wide strip.
constexpr double StripSymmetryTolerance = 1e-2;
constexpr double WideStripAgreement = 1e-9;

class SlenderStrip : public ::testing::TestWithParam<StripCase> {};

TEST_P(SlenderStrip, SolvesByMultigridAndKeepsTheMirrorSymmetry) {
    const StripCase& c = GetParam();
    const GridProblem p({c.name, c.nx, c.ny, c.width, c.height, 0.3, Restraint::BottomEdge, true, c.formulation});
    const StaticSolution grid = SolveGridMultigrid(p.plate.grid, p.problem.material, p.problem.fixed, p.problem.forces,
                                                   MultigridTolerance, c.formulation);
    EXPECT_GT(grid.levels, 1);
    EXPECT_LE(grid.iterations, MaxStripIterations);
    EXPECT_LT(grid.relativeResidual, ResidualTolerance);

    // Node positions in half cells, and the mirror image of each about the
    // strip's vertical centre line.
    const std::vector<Point>& nodes = p.plate.mesh.nodes;
    const auto [leftmost, rightmost] =
        std::minmax_element(nodes.begin(), nodes.end(), [](Point a, Point b) { return a.x < b.x; });
    const double mirrorSum = leftmost->x + rightmost->x;
    const auto key = [&](Point at) {
        return std::make_pair(std::llround(2 * at.x / p.plate.grid.dx), std::llround(2 * at.y / p.plate.grid.dy));
    };
    std::map<std::pair<long long, long long>, std::size_t> at;
    for (std::size_t n = 0; n < nodes.size(); ++n) at[key(nodes[n])] = n;
    double largest[2] = {0, 0}, asymmetry[2] = {0, 0};
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const auto mirror = at.find(key({mirrorSum - nodes[n].x, nodes[n].y}));
        ASSERT_NE(mirror, at.end()) << "node " << n;
        const std::size_t m = mirror->second;
        for (int d = 0; d < 2; ++d) largest[d] = std::max(largest[d], std::abs(grid.displacements[2 * n + d]));
        asymmetry[0] = std::max(asymmetry[0], std::abs(grid.displacements[2 * n] + grid.displacements[2 * m]));
        asymmetry[1] = std::max(asymmetry[1], std::abs(grid.displacements[2 * n + 1] - grid.displacements[2 * m + 1]));
    }
    ASSERT_GT(largest[0], 0);
    ASSERT_GT(largest[1], 0);
    EXPECT_LT(asymmetry[0] / largest[0], StripSymmetryTolerance) << "UX";
    EXPECT_LT(asymmetry[1] / largest[1], StripSymmetryTolerance) << "UY";

    if (c.nx > c.ny) {
        const StaticSolution direct = SolveDirect(p.problem);
        double worst = 0;
        for (std::size_t d = 0; d < direct.displacements.size(); ++d)
            worst = std::max(worst, std::abs(grid.displacements[d] - direct.displacements[d]));
        EXPECT_LT(worst / MaxAbs(direct.displacements), WideStripAgreement);
    }
}

const StripCase StripCases[] = {
    {"TallFourNodeFiveHundredToOne", 10, 5000, 0.01, 5.0, ElementFormulation::Bilinear},
    {"TallFourNodeThousandToOne", 10, 10000, 0.02, 20.0, ElementFormulation::Bilinear},
    {"TallEightNodeFiveHundredToOne", 10, 5000, 0.01, 5.0, ElementFormulation::Serendipity2x2},
    {"TallFourNodeOddCounts", 15, 4095, 0.015, 4.095, ElementFormulation::Bilinear},
    {"WideFourNodeThousandToOne", 10000, 10, 20.0, 0.02, ElementFormulation::Bilinear},
    {"WideEightNodeFiveHundredToOne", 5000, 10, 5.0, 0.01, ElementFormulation::Serendipity2x2},
};

INSTANTIATE_TEST_SUITE_P(Strips, SlenderStrip, ::testing::ValuesIn(StripCases),
                         [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// The refinement step solves for the correction K du = f - K u loosely (to
// 1e-3). On a tall strip the preconditioned residual falls that far in two
// iterations while |f - K du| is still a hundred times |f|: the solve goes on
// until the residual is within its limit too.
TEST_P(SlenderStrip, ALooseSolveOfTheCorrectionSatisfiesTheEquations) {
    const StripCase& c = GetParam();
    const GridProblem p({c.name, c.nx, c.ny, c.width, c.height, 0.3, Restraint::BottomEdge, true, c.formulation});
    const StaticSolution first = SolveGridMultigrid(p.plate.grid, p.problem.material, p.problem.fixed, p.problem.forces,
                                                    MultigridTolerance, c.formulation);
    constexpr double LooseTolerance = 1e-3;
    const StaticSolution step =
        SolveGridMultigrid(p.plate.grid, p.problem.material, p.problem.fixed,
                           ResidualForces(p.problem, first.displacements), LooseTolerance, c.formulation);
    EXPECT_LE(step.iterations, MaxStripIterations);
    EXPECT_LT(step.relativeResidual, 1.0);
}

TEST(GridMultigrid, BuildsItsElementsInTheGivenFormulation) {
    GridProblem p(AgreementCases[3]);  // several levels
    p.plate.mesh.formulation = ElementFormulation::IncompatibleModes;
    const StaticSolution direct = SolveDirect(p.problem);
    const UniformGrid& grid = p.plate.grid;
    const StaticSolution plain = SolveGridMultigrid(grid, p.problem.material, p.problem.fixed, p.problem.forces);
    const StaticSolution modes = SolveGridMultigrid(grid, p.problem.material, p.problem.fixed, p.problem.forces, 1e-12,
                                                    ElementFormulation::IncompatibleModes);
    const double scale = MaxAbs(direct.displacements);
    double worst = 0, formulationEffect = 0;
    for (std::size_t d = 0; d < direct.displacements.size(); ++d) {
        worst = std::max(worst, std::abs(modes.displacements[d] - direct.displacements[d]));
        formulationEffect = std::max(formulationEffect, std::abs(plain.displacements[d] - direct.displacements[d]));
    }
    EXPECT_LT(worst / scale, AgreementTolerance);
    EXPECT_GT(formulationEffect / scale, 1e3 * AgreementTolerance);
    // Four-node flags and forces do not fit an eight-node mesh of the grid.
    EXPECT_THROW(SolveGridMultigrid(grid, p.problem.material, p.problem.fixed, p.problem.forces, 1e-12,
                                    ElementFormulation::Serendipity2x2),
                 std::runtime_error);
}

// Counts next to powers of two coarsen as well as the powers themselves:
// 2^k - 1, 2^k and 2^k + 1 divisions take the same iterations within one,
// on square plates and on plates whose counts differ in x and y.
TEST(GridMultigrid, OddCountsTakeAsManyIterationsAsEven) {
    const auto iterations = [](std::int64_t nx, std::int64_t ny, ElementFormulation formulation) {
        const double width = static_cast<double>(nx) / 256, height = static_cast<double>(ny) / 256;
        const GridProblem p({"Counts", nx, ny, width, height, 0.3, Restraint::BottomEdge, true, formulation});
        return SolveGridMultigrid(p.plate.grid, p.problem.material, p.problem.fixed, p.problem.forces,
                                  MultigridTolerance, formulation)
            .iterations;
    };
    // The plate of nx x ny units (of 32 cells, or 16 of the eight-node
    // element) against the one with cells added each way.
    const struct {
        std::int64_t nx, ny;
        int addX, addY;
    } cases[] = {{8, 8, -1, -1}, {8, 8, 1, 1},  {8, 8, -1, 0},  {8, 8, 0, 1},
                 {16, 8, -1, 0}, {8, 16, 0, 1}, {16, 3, -1, 0}, {3, 16, 0, -1}};
    for (ElementFormulation formulation : {ElementFormulation::Bilinear, ElementFormulation::Serendipity2x2}) {
        const std::int64_t unit = formulation == ElementFormulation::Bilinear ? 32 : 16;
        for (const auto& c : cases) {
            const std::int64_t nx = c.nx * unit, ny = c.ny * unit;
            EXPECT_LE(iterations(nx + c.addX, ny + c.addY, formulation), iterations(nx, ny, formulation) + 1)
                << static_cast<int>(formulation) << ": " << nx + c.addX << " x " << ny + c.addY;
        }
    }
    // 1023 eight-node elements across: lattice rows of 2047 points, along
    // which a smoother's eigenvalue estimate from a start periodic in the
    // node index falls short; a few rows show it.
    const ElementFormulation eightNode = ElementFormulation::Serendipity2x2;
    EXPECT_LE(iterations(1023, 64, eightNode), iterations(1024, 64, eightNode) + 1);
}

// Threads share the work in fixed blocks and sums add the blocks in order,
// so one thread and many give the very same bits.
TEST(GridMultigrid, SameAnswerOnOneAndOnManyThreads) {
    for (ElementFormulation formulation : {ElementFormulation::Bilinear, ElementFormulation::Serendipity2x2}) {
        const GridProblem p({"Threads", 130, 121, 1.3, 1.21, 0.3, Restraint::RollerBottom, true, formulation});
        const auto solve = [&](int threads) {
            const ThreadCount count(threads);
            return SolveGridMultigrid(p.plate.grid, p.problem.material, p.problem.fixed, p.problem.forces,
                                      MultigridTolerance, formulation);
        };
        const StaticSolution one = solve(1);
        const StaticSolution many = solve(ManyThreads());
        EXPECT_EQ(one.iterations, many.iterations);
        ASSERT_EQ(one.displacements.size(), many.displacements.size());
        std::size_t differing = 0;
        for (std::size_t d = 0; d < one.displacements.size(); ++d)
            if (!SameBits(one.displacements[d], many.displacements[d])) ++differing;
        EXPECT_EQ(differing, 0u) << static_cast<int>(formulation);
    }
}

// The very slender column, one cell across and 10,000 high, is beyond what
// double precision resolves: its bending stiffness is lost in the axial,
// and solves of it differ by percents with the rounding (x87 or SSE). The
// multigrid solve either says it failed or gives an answer that satisfies
// the equations.
TEST(GridMultigrid, VerySlenderColumnSatisfiesTheEquationsOrFailsCleanly) {
    const GridProblem p({"Column", 1, 10000, 1e-4, 1.0, 0.3, Restraint::BottomEdge, false});
    try {
        const StaticSolution grid =
            SolveGridMultigrid(p.plate.grid, p.problem.material, p.problem.fixed, p.problem.forces, MultigridTolerance);
        EXPECT_LT(grid.relativeResidual, ResidualTolerance);
        EXPECT_GT(MaxAbs(grid.displacements), 0);
    } catch (const MultigridFailure& failure) {
        // The cause alone; reported on its own, named as the multigrid's.
        const std::string cause = failure.what();
        EXPECT_FALSE(cause.empty());
        EXPECT_NE(cause.rfind("multigrid: ", 0), 0u) << cause;
        EXPECT_EQ(failure.Reported(), "multigrid: " + cause);
    }
}

// The cause of the MultigridFailure the solve throws, or "" if it succeeds.
std::string SolveError(const UniformGrid& grid, const Material& material, const std::vector<unsigned char>& fixed,
                       const std::vector<double>& forces,
                       ElementFormulation formulation = ElementFormulation::Bilinear) {
    try {
        SolveGridMultigrid(grid, material, fixed, forces, MultigridTolerance, formulation);
    } catch (const MultigridFailure& e) {
        return e.what();
    }
    return "";
}

struct SmallGrid : ::testing::Test {
    UniformGrid grid{4, 3, 0.25, 0.5};
    Material material{YoungsModulus, 0.3};
    std::size_t dofs = 2 * 5 * 4;
    std::vector<unsigned char> fixed = std::vector<unsigned char>(dofs, 0);
    std::vector<double> forces = std::vector<double>(dofs, 0.0);

    void HoldBottomRow() { std::fill(fixed.begin(), fixed.begin() + 2 * (grid.nx + 1), 1); }
};

TEST_F(SmallGrid, NoLoadOnFreeDofsGivesZero) {
    HoldBottomRow();
    forces[1] = 5e3;  // on a held dof: taken by the support
    const StaticSolution result = SolveGridMultigrid(grid, material, fixed, forces);
    EXPECT_EQ(MaxAbs(result.displacements), 0.0);
    EXPECT_EQ(result.displacements.size(), dofs);
}

TEST_F(SmallGrid, RefusesUnrestrainedGrids) {
    forces.back() = 1e3;
    const auto error = [&] { return SolveError(grid, material, fixed, forces); };
    EXPECT_NE(error().find("rigid-body"), std::string::npos);
    // One node held both ways still leaves a rotation about it.
    fixed[0] = fixed[1] = 1;
    EXPECT_NE(error().find("rigid-body"), std::string::npos);
    // Every y along a column and every x along a row leave the rotation about
    // their crossing.
    std::fill(fixed.begin(), fixed.end(), 0);
    for (std::int64_t j = 0; j <= grid.ny; ++j) fixed[2 * (j * (grid.nx + 1) + 2) + 1] = 1;
    for (std::int64_t i = 0; i <= grid.nx; ++i) fixed[2 * (grid.nx + 1) + 2 * i] = 1;
    EXPECT_NE(error().find("rigid-body"), std::string::npos);
    // Moving one held x off that row stops it.
    fixed[2 * (grid.nx + 1)] = 0;
    fixed[0] = 1;
    EXPECT_EQ(error(), "");
}

// A tall grid, whose rows the check takes in several blocks: the held
// pattern is judged over all of them.
TEST(GridMultigrid, JudgesTheRestraintOverEveryRow) {
    const UniformGrid grid{10, 300, 0.1, 0.1};
    const Material material{YoungsModulus, 0.3};
    const std::int64_t rowNodes = grid.nx + 1;
    std::vector<unsigned char> fixed(static_cast<std::size_t>(2 * rowNodes * (grid.ny + 1)), 0);
    std::vector<double> forces(fixed.size(), 0.0);
    forces.back() = 1e3;
    const auto error = [&] { return SolveError(grid, material, fixed, forces); };
    // Every y up the middle column and every x along a row near the top.
    for (std::int64_t j = 0; j <= grid.ny; ++j) fixed[2 * (j * rowNodes + 5) + 1] = 1;
    for (std::int64_t i = 0; i <= grid.nx; ++i) fixed[2 * (290 * rowNodes + i)] = 1;
    EXPECT_NE(error().find("rigid-body"), std::string::npos);
    // One x held near the bottom as well stops the rotation.
    fixed[2 * (3 * rowNodes)] = 1;
    EXPECT_EQ(error(), "");
    fixed[2 * (3 * rowNodes)] = 0;
    // Of the column only its ends: still one column.
    for (std::int64_t j = 1; j < grid.ny; ++j) fixed[2 * (j * rowNodes + 5) + 1] = 0;
    EXPECT_NE(error().find("rigid-body"), std::string::npos);
    // The top one moved to another column stops it.
    fixed[2 * (grid.ny * rowNodes + 5) + 1] = 0;
    fixed[2 * (grid.ny * rowNodes + 9) + 1] = 1;
    EXPECT_EQ(error(), "");
}

// An eight-node plate's mid-side rows hold nx + 1 nodes each, the mid-side
// nodes of vertical edges, the first on the left edge and the last on the
// right: the restraint is judged with each at its own lattice column. Every
// x of the bottom line is held, so a turn about a point of it is free unless
// y is held on two columns.
TEST(GridMultigrid, JudgesAnEightNodeRestraintAtTheEndsOfMidSideRows) {
    GridProblem p(
        {"MidSideRowEnds", 3, 2, 0.9, 0.6, 0.3, Restraint::BottomEdge, false, ElementFormulation::Serendipity2x2});
    const PlateMesh& plate = p.plate;
    const std::int64_t lastRow = 2 * plate.grid.ny;
    // Line 2 runs up the right edge, line 4 down the left, one node per lattice row.
    const auto rightEnd = [&](std::int64_t row) { return plate.lineNodes[1][row]; };
    const auto leftEnd = [&](std::int64_t row) { return plate.lineNodes[3][lastRow - row]; };
    const struct {
        const char* name;
        std::vector<int> heldY;
        bool restrained;
    } cases[] = {
        {"the first node of row 1", {leftEnd(1)}, false},
        {"the last node of row 3", {rightEnd(3)}, false},
        {"the first and last nodes of row 1", {leftEnd(1), rightEnd(1)}, true},
        {"the first node of row 3 and the last of row 1", {leftEnd(3), rightEnd(1)}, true},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char>& fixed = p.problem.fixed;
        std::fill(fixed.begin(), fixed.end(), 0);
        for (int node : plate.lineNodes[0]) fixed[2 * node] = 1;
        for (int node : c.heldY) fixed[2 * node + 1] = 1;
        if (!c.restrained) {
            EXPECT_NE(
                SolveError(plate.grid, p.problem.material, fixed, p.problem.forces, ElementFormulation::Serendipity2x2)
                    .find("rigid-body"),
                std::string::npos)
                << c.name;
            continue;
        }
        const StaticSolution grid = SolveGridMultigrid(plate.grid, p.problem.material, fixed, p.problem.forces,
                                                       MultigridTolerance, ElementFormulation::Serendipity2x2);
        const StaticSolution direct = SolveDirect(p.problem);
        double worst = 0;
        for (std::size_t d = 0; d < direct.displacements.size(); ++d)
            worst = std::max(worst, std::abs(grid.displacements[d] - direct.displacements[d]));
        EXPECT_LT(worst / MaxAbs(direct.displacements), AgreementTolerance) << c.name;
    }
}

TEST_F(SmallGrid, RefusesMismatchedInput) {
    HoldBottomRow();
    std::vector<double> shortForces(dofs - 2, 0.0);
    EXPECT_THROW(SolveGridMultigrid(grid, material, fixed, shortForces), MultigridFailure);
    EXPECT_THROW(SolveGridMultigrid({0, 3, 0.25, 0.5}, material, fixed, forces), MultigridFailure);
    EXPECT_THROW(SolveGridMultigrid({4, 3, 0.0, 0.5}, material, fixed, forces), MultigridFailure);
}

TEST(GridMultigridBytes, GrowsWithTheGridWithoutAllocatingIt) {
    const double million = GridMultigridBytes({1000, 1000, 1e-3, 1e-3});
    // At the least the iteration's four vectors and the first coarse level's
    // solution and right-hand side, of two doubles per node.
    EXPECT_GT(million, 16 * (4 * 1001.0 * 1001.0 + 2 * 501.0 * 501.0));
    EXPECT_LT(million, 2 * GridMultigridBytes({1000, 2000, 1e-3, 1e-3}));
    // A grid far beyond any memory is sized, not built.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 4;
    const double hugeBytes = GridMultigridBytes({huge, huge, 1e-9, 1e-9});
    EXPECT_TRUE(std::isfinite(hugeBytes));
    EXPECT_GT(hugeBytes, 1e30);
    EXPECT_GT(GridMultigridBytes({huge, 1, 1e-9, 1.0}), 1e18);
}

}  // namespace
}  // namespace torlek::solver
