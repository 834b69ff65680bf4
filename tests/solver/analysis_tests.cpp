// The plate solved: convergence, the far-field stress, the two solution
// methods against each other, the memory budget, and a whole run's listing
// and files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "golden_listing.h"
#include "platform/block_output.h"
#include "platform/machine_memory.h"
#include "run/plate_analysis.h"
#include "pulled_plate.h"
#include "platform/listing_text.h"
#include "run/solver_run.h"

#if TORLEK_TEST_EXPAT
#include <expat.h>
#endif

namespace torlek::solver {
namespace {

double MeanTopDisplacement(int elementType, double elementSize) {
    const PlateResults results = Analyse(PulledPlate(elementType, {0, 0, 1, 1}, elementSize), MethodChoice::Direct);
    return results.loadedEdges.at(0).normalDisplacement.mean;
}

class PlateConvergence : public ::testing::TestWithParam<int> {};

TEST_P(PlateConvergence, LoadedEdgeDisplacementConvergesAsTheSizeHalves) {
    const double sizes[] = {0.25, 0.125, 0.0625, 0.03125};
    double previous = MeanTopDisplacement(GetParam(), sizes[0]);
    double previousChange = 0;
    for (std::size_t k = 1; k < std::size(sizes); ++k) {
        const double mean = MeanTopDisplacement(GetParam(), sizes[k]);
        const double change = std::fabs(mean - previous);
        EXPECT_GT(mean, 0);  // the pull stretches the plate
        if (k > 1) {
            EXPECT_LT(change, 0.6 * previousChange) << "size " << sizes[k];
        }
        previous = mean, previousChange = change;
    }
    // Near the stretch of a free bar, a little stiffer for the held edge.
    const double freeBar = Tension / YoungsModulus;
    EXPECT_LT(previous, freeBar);
    EXPECT_GT(previous, 0.9 * freeBar);
}

INSTANTIATE_TEST_SUITE_P(ElementTypes, PlateConvergence, ::testing::Values(182, 183));

// The window's default plate converges to a loaded-edge mean displacement of
// about 4.7038e-5 m (210 GPa, pulled at 10 MPa); displacements scale with the
// load over the modulus. The strain energy is half the load's work, so the
// true relative error in the energy norm is sqrt(1 - mean / converged mean).
class EnergyErrorEstimate : public ::testing::TestWithParam<int> {};

TEST_P(EnergyErrorEstimate, FallsWithTheMeshAndTracksTheTrueEnergyError) {
    const double convergedMean = 4.7038e-5 * (Tension / 10e6) * (210e9 / YoungsModulus);
    double previous = 100;
    for (const double size : {0.2, 0.1, 0.05}) {
        SCOPED_TRACE(size);
        const PlateResults results = Analyse(PulledPlate(GetParam(), {0, 0, 1, 1}, size), MethodChoice::Direct);
        const double estimate = results.energyError.Percent();
        const double trueError = 100 * std::sqrt(1 - results.loadedEdges.at(0).normalDisplacement.mean / convergedMean);
        EXPECT_LT(estimate, previous);
        // Effectivity: the estimate is a fair fraction of the true error (the
        // held edge's corners make both converge slowly).
        EXPECT_GT(estimate, 0.2 * trueError);
        EXPECT_LT(estimate, 2.0 * trueError);
        previous = estimate;
    }
}

// SEPC pinned on a small mesh by an independent route: the same error
// integrand, 1/2 ds . D^-1 ds with ds the averaged nodal stresses less the
// element's own, integrated here by 5 x 5 Gauss points (on these rectangles
// both that and the solver's 3 x 3 are exact), and the strain energy as half
// the loads' work, f . u / 2.
TEST_P(EnergyErrorEstimate, EqualsTheErrorIntegralByFivePointGaussAndTheLoadsWork) {
    const PlateResults results = Analyse(PulledPlate(GetParam(), {0.5, -0.25, 1, 1.5}, 0.25), MethodChoice::Direct);
    const Mesh& mesh = results.plate.mesh;
    const Material& material = results.material;
    const double points[5] = {-0.9061798459386640, -0.5384693101056831, 0, 0.5384693101056831, 0.9061798459386640};
    const double weights[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                               0.2369268850561891};
    const double e = material.youngsModulus, nu = material.poissonRatio;
    const int nodes = NodesPerElement(mesh.shape);
    double errorEnergy = 0;
    for (std::size_t element = 0; element < mesh.ElementCount(); ++element) {
        const ElementPoints at = GatherPoints(mesh, element);
        double u[MaxElementDofs];
        GatherDisplacements(mesh, element, results.solution.displacements, u);
        const ElementNodalStresses own = NodalStresses(mesh.formulation, at, material, u);
        for (int p = 0; p < 5; ++p) {
            for (int q = 0; q < 5; ++q) {
                double shape[MaxElementNodes];
                ShapeValues(mesh.shape, points[p], points[q], shape);
                double sx = 0, sy = 0, sxy = 0;
                for (int i = 0; i < nodes; ++i) {
                    const Stress& averaged = results.stresses.nodal[mesh.ElementNodes(element)[i]];
                    sx += shape[i] * (averaged.sx - own.atNodes[i].sx);
                    sy += shape[i] * (averaged.sy - own.atNodes[i].sy);
                    sxy += shape[i] * (averaged.sxy - own.atNodes[i].sxy);
                }
                errorEnergy += weights[p] * weights[q] * AreaScale(mesh.shape, at, points[p], points[q]) *
                               (sx * sx + sy * sy - 2 * nu * sx * sy + 2 * (1 + nu) * sxy * sxy) / (2 * e);
            }
        }
    }
    std::vector<double> forces(results.solution.displacements.size(), 0.0);
    AddEdgePressure(mesh, results.plate.lineNodes[2], -Tension, forces);
    double work = 0;
    for (std::size_t d = 0; d < forces.size(); ++d) work += forces[d] * results.solution.displacements[d];
    const double strainEnergy = work / 2;
    ASSERT_GT(errorEnergy, 1e-5 * strainEnergy) << "the stresses should jump between elements";
    EXPECT_NEAR(results.energyError.errorEnergy, errorEnergy, 1e-10 * errorEnergy);
    EXPECT_NEAR(results.energyError.strainEnergy, strainEnergy, 1e-10 * strainEnergy);
    EXPECT_NEAR(results.energyError.Percent(), 100 * std::sqrt(errorEnergy / (strainEnergy + errorEnergy)), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(ElementTypes, EnergyErrorEstimate, ::testing::Values(182, 42, 183));

TEST(Plate, FarFromTheHeldEdgeSYIsTheAppliedTension) {
    // Three times as tall as wide: in its upper third the held edge's effect has died away.
    for (int elementType : {182, 183}) {
        const PlateResults results = Analyse(PulledPlate(elementType, {0, 0, 1, 3}, 0.05), MethodChoice::Direct);
        const Mesh& mesh = results.plate.mesh;
        int checked = 0;
        for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
            if (mesh.At(mesh.ElementNodes(e)[0]).y < 0.5) continue;
            EXPECT_NEAR(results.stresses.centroid[e].sy, Tension, 1e-3 * Tension) << "element " << e;
            ++checked;
        }
        EXPECT_EQ(checked, 20 * 20);
        EXPECT_NEAR(results.loadedEdges.at(0).meanSY, Tension, 1e-3 * Tension);
    }
}

TEST(Plate, MultigridAgreesWithTheDirectSolve) {
    const PlateModel model = PulledPlate(182, {0.3, -0.2, 1.2, 0.9}, 0.04);
    const PlateResults direct = Analyse(model, MethodChoice::Direct);
    const PlateResults multigrid = Analyse(model, MethodChoice::Multigrid);
    EXPECT_EQ(multigrid.solution.method, SolveMethod::Multigrid);
    EXPECT_GT(multigrid.solution.iterations, 0);
    const double scale = direct.largestDisplacement;
    ASSERT_GT(scale, 0);
    for (std::size_t d = 0; d < direct.solution.displacements.size(); ++d)
        ASSERT_NEAR(multigrid.solution.displacements[d], direct.solution.displacements[d], 1e-8 * scale);
    EXPECT_TRUE(multigrid.check.Accepted());
    EXPECT_LE(multigrid.check.RelativeImbalance(), 1e-9);  // an ordinary plate balances far inside
}

// Where the displacement varies along the loaded edge (the held edge pulls
// its ends in), its mean along the length is the work of the edge's
// consistent nodal forces divided by the total load: an independent route to
// the same integral.
TEST(Plate, EdgeMeanIsTheLengthMeanOfAVaryingField) {
    for (int elementType : {182, 183}) {
        SCOPED_TRACE(elementType);
        const Rectangle wide{0, 0, 2, 0.5};  // short enough for the held edge to reach the top
        const PlateResults results = Analyse(PulledPlate(elementType, wide, 0.25), MethodChoice::Direct);
        const RangeSummary& top = results.loadedEdges.at(0).normalDisplacement;
        ASSERT_GT(top.largest - top.least, 0.05 * top.mean) << "the field should vary along the edge";
        std::vector<double> edgeForces(results.solution.displacements.size(), 0.0);
        AddEdgePressure(results.plate.mesh, results.plate.lineNodes[2], -Tension, edgeForces);
        double work = 0;
        for (std::size_t d = 0; d < edgeForces.size(); ++d) work += edgeForces[d] * results.solution.displacements[d];
        EXPECT_NEAR(top.mean, work / (Tension * wide.width), 1e-12 * top.mean);
    }
}

TEST(Plate, ReactionsBalanceTheLoad) {
    const PlateResults results = Analyse(PulledPlate(183, {0, 0, 2, 1}, 0.25), MethodChoice::Direct);
    EXPECT_NEAR(results.check.appliedLoad[1], 2 * Tension, 1e-9 * Tension);
    EXPECT_NEAR(results.check.appliedLoad[0], 0, 1e-9 * Tension);
    EXPECT_NEAR(results.check.reactionSum[1], -2 * Tension, 1e-9 * Tension);
    EXPECT_TRUE(results.check.Accepted());
    EXPECT_LE(results.check.RelativeImbalance(), 1e-9);
}

// Held in x on its right edge and in y on its bottom edge, no line held in
// both, and pulled on its left and top edges: every rigid-body motion is
// stopped, and the stress is uniform, the pulls themselves.
TEST(Plate, HeldInXOnOneEdgeAndInYOnAnotherSolvesToTheUniformStress) {
    PlateModel model = PulledPlate(82, {0, 0, 1, 1}, 0.1);
    model.restraints[0] = {false, true};
    model.restraints[1] = {true, false};
    model.pressures[3] = -4e6;
    model.pressures[2] = -1e6;
    for (MethodChoice method : {MethodChoice::Direct, MethodChoice::Multigrid}) {
        const PlateResults results = Analyse(model, method);
        EXPECT_TRUE(results.check.Accepted());
        for (const Stress& s : results.stresses.nodal) {
            EXPECT_NEAR(s.sx, 4e6, 1e-6 * 4e6);
            EXPECT_NEAR(s.sy, 1e6, 1e-6 * 4e6);
            EXPECT_NEAR(s.sxy, 0, 1e-6 * 4e6);
        }
    }
}

// The largest SEQV over the nodes farther than the zones' radius from every
// singular corner, found node by node; node -1 where there is none.
Location LargestVonMisesAway(const PlateResults& results, double* largest) {
    const Mesh& mesh = results.plate.mesh;
    const CornerSingularities& singular = results.singularities;
    Location at;
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
        bool near = false;
        for (const SingularCorner& corner : singular.corners)
            near = near || std::hypot(mesh.At(n).x - corner.at.at.x, mesh.At(n).y - corner.at.at.y) <=
                               singular.radius * (1 + SingularZoneRoundOff);
        const double value = results.stresses.nodal[n].VonMises();
        if (!near && (at.node < 0 || value > *largest)) *largest = value, at = {static_cast<int>(n), mesh.At(n)};
    }
    return at;
}

// The pulled plate held in UX and UY along its bottom: its largest SEQV sits
// at a held corner and grows as the mesh is refined, while the largest away
// from the corners, outside their zones, stays put and is smaller.
TEST(CornerSingularity, TheLargestStressAtAHeldCornerGrowsAndTheLargestAwayConverges) {
    double previousLargest = 0, previousAway = 0;
    for (const double size : {0.1, 0.05, 0.025}) {
        SCOPED_TRACE(size);
        const PlateResults results = Analyse(PulledPlate(182, {0, 0, 1, 1}, size), MethodChoice::Direct);
        const CornerSingularities& singular = results.singularities;
        ASSERT_EQ(singular.corners.size(), 2u);
        EXPECT_DOUBLE_EQ(singular.radius, std::max(SingularZoneShare, SingularZoneElements * size));
        const AwayFromCorners& vonMises = singular.vonMises;
        ASSERT_GE(vonMises.corner, 0);
        EXPECT_EQ(singular.corners[vonMises.corner].at.node, results.largestVonMisesAt.node);
        EXPECT_GE(singular.sy.corner, 0);
        double expected = 0;
        const Location expectedAt = LargestVonMisesAway(results, &expected);
        ASSERT_GE(expectedAt.node, 0);
        EXPECT_EQ(vonMises.at.node, expectedAt.node);
        EXPECT_EQ(vonMises.largest, expected);
        EXPECT_LT(vonMises.largest, 0.9 * results.largestVonMises);
        if (previousLargest > 0) {
            EXPECT_GT(results.largestVonMises, 1.1 * previousLargest);
            EXPECT_NEAR(vonMises.largest, previousAway, 1e-3 * previousAway);
        }
        previousLargest = results.largestVonMises, previousAway = vonMises.largest;
    }
}

// The corners named, for restraints of the plate pulled on its top: a line
// held in UX and UY meeting a line held in neither. A line held in one
// direction reflects a held line's corner into a straight held edge, and two
// held lines meet at a right angle, so neither corner is named.
struct RestraintCase {
    const char* name;
    std::array<LineRestraint, RectangleLineCount> restraints;
    std::vector<std::array<int, 2>> corners;  // held line, other line; counter-clockwise from the bottom left
};

void PrintTo(const RestraintCase& c, std::ostream* out) { *out << c.name; }

class SingularCorners : public ::testing::TestWithParam<RestraintCase> {};

TEST_P(SingularCorners, AreTheHeldLinesCornersWithFreeOrLoadedLines) {
    PlateModel model = PulledPlate(182, {0, 0, 1, 1}, 0.1);
    model.restraints = GetParam().restraints;
    const PlateResults results = Analyse(model, MethodChoice::Direct);
    const std::vector<SingularCorner>& corners = results.singularities.corners;
    ASSERT_EQ(corners.size(), GetParam().corners.size());
    for (std::size_t c = 0; c < corners.size(); ++c) {
        EXPECT_EQ(corners[c].heldLine, GetParam().corners[c][0]) << c;
        EXPECT_EQ(corners[c].otherLine, GetParam().corners[c][1]) << c;
        // The node the two lines share.
        const auto& held = results.plate.lineNodes[corners[c].heldLine - 1];
        const auto& other = results.plate.lineNodes[corners[c].otherLine - 1];
        const int node = corners[c].at.node;
        EXPECT_TRUE((held.front() == node || held.back() == node) && (other.front() == node || other.back() == node))
            << c;
    }
}

constexpr LineRestraint Held{true, true}, HeldInX{true, false}, HeldInY{false, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, SingularCorners,
    ::testing::Values(RestraintCase{"HeldBottom", {{Held, {}, {}, {}}}, {{1, 4}, {1, 2}}},
                      RestraintCase{"Rollers", {{HeldInY, {}, {}, HeldInX}}, {}},
                      RestraintCase{"HeldBottomLeftNormalRoller", {{Held, {}, {}, HeldInX}}, {{1, 2}}},
                      RestraintCase{"HeldBottomLeftAlongRoller", {{Held, {}, {}, HeldInY}}, {{1, 2}}},
                      RestraintCase{"HeldBottomAndLeft", {{Held, {}, {}, Held}}, {{1, 2}, {4, 3}}},
                      RestraintCase{"HeldLeft", {{{}, {}, {}, Held}}, {{4, 1}, {4, 3}}}),
    [](const ::testing::TestParamInfo<RestraintCase>& info) { return info.param.name; });

// The bending plate's reactions are large couples whose sum is small: its
// answer, refined with residuals on displacement differences, balances
// them to round-off, where stored rows that sum to zero only to round-off
// leave an imbalance over 1e-9 of the load.
TEST(SolutionCheck, AnAccurateBendingSolutionBalancesItsReactionsToRoundOff) {
    for (int elementType : {182, 183}) {
        SCOPED_TRACE(elementType);
        const PlateResults results = Analyse(BentPlate(elementType, 0.025), MethodChoice::Direct);
        EXPECT_TRUE(results.check.Accepted());
        EXPECT_LT(results.check.RelativeImbalance(), 1e-12);
    }
}

TEST(SolutionCheck, AFieldOffByOneMillionthOfItsSizeIsRefused) {
    for (const PlateModel& model :
         {PulledPlate(182, {0, 0, 1, 1}, 0.1), PulledPlate(183, {0, 0, 2, 1}, 0.25), BentPlate(182, 0.05)}) {
        const ModelSize size = EstimateModelSize(model, MethodChoice::Direct);
        const PlateResults results = AnalysePlate(model, size);
        ASSERT_TRUE(results.check.Accepted());
        const Mesh& mesh = results.plate.mesh;
        StaticProblem problem{mesh, results.material, {}, {}};
        problem.fixed.assign(2 * mesh.nodes.size(), 0);
        problem.forces.assign(2 * mesh.nodes.size(), 0.0);
        for (int line = 0; line < RectangleLineCount; ++line) {
            for (int node : results.plate.lineNodes[line])
                if (model.restraints[line].ux) problem.fixed[2 * node] = problem.fixed[2 * node + 1] = 1;
            if (model.pressures[line])
                AddEdgePressure(mesh, results.plate.lineNodes[line], *model.pressures[line], problem.forces);
        }
        EXPECT_TRUE(CheckSolution(problem, results.solution.displacements).Accepted());
        // Off by 1e-6 of the largest displacement, smoothly, where not held.
        std::vector<double> off = results.solution.displacements;
        const Rectangle& r = results.plate.rectangle;
        for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
            const double along = (mesh.At(n).x - r.Left()) / r.width, up = (mesh.At(n).y - r.Bottom()) / r.height;
            if (!problem.fixed[2 * n]) off[2 * n] += 1e-6 * results.largestDisplacement * along * up;
        }
        EXPECT_FALSE(CheckSolution(problem, off).Accepted());
    }
}

// The residual's limit is a share of the load whatever the load's units: a
// load and its answer scaled by a power of two (exactly) get the same
// relative limit and the same verdict. Its round-off term, 16 epsilon times
// the 2-norm of |K||u| + |f|, scales with them; on the bent plate it is most
// of the limit.
TEST(SolutionCheck, TheResidualLimitIsTheSameShareOfTheLoadInAnyUnits) {
    const PlateModel model = BentPlate(182, 0.05);
    const PlateResults results = Analyse(model, MethodChoice::Direct);
    const Mesh& mesh = results.plate.mesh;
    const auto scaledCheck = [&](double scale, const std::vector<double>& displacements) {
        StaticProblem problem{mesh, results.material, std::vector<unsigned char>(2 * mesh.nodes.size(), 0),
                              std::vector<double>(2 * mesh.nodes.size(), 0.0)};
        for (int line = 0; line < RectangleLineCount; ++line) ApplyLineCondition(model, results.plate, line, problem);
        std::vector<double> u = displacements;
        for (double& f : problem.forces) f *= scale;
        for (double& value : u) value *= scale;
        return CheckSolution(problem, u);
    };
    const SolutionCheck unscaled = scaledCheck(1, results.solution.displacements);
    const double relativeLimit = unscaled.residualLimit / unscaled.load;
    ASSERT_GT(relativeLimit, 2 * ResidualTolerance) << "round-off should be most of the limit here";
    // Off by 1e-7 of the largest displacement, smoothly, where not held.
    std::vector<double> off = results.solution.displacements;
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n)
        if (mesh.nodes[n].x > results.plate.rectangle.Left())
            off[2 * n + 1] += 1e-7 * results.largestDisplacement * (mesh.nodes[n].x - results.plate.rectangle.Left()) /
                              results.plate.rectangle.width;
    EXPECT_FALSE(scaledCheck(1, off).ResidualAccepted());
    for (const double scale : {0x1p-200, 0x1p-40, 0x1p40, 0x1p200}) {
        SCOPED_TRACE(scale);
        const SolutionCheck check = scaledCheck(scale, results.solution.displacements);
        EXPECT_DOUBLE_EQ(check.residualLimit / check.load, relativeLimit);
        EXPECT_DOUBLE_EQ(check.RelativeResidualLimit(), relativeLimit);
        EXPECT_DOUBLE_EQ(check.RelativeResidual(), unscaled.RelativeResidual());
        EXPECT_TRUE(check.ResidualAccepted());
        EXPECT_FALSE(scaledCheck(scale, off).ResidualAccepted());
    }
}

// An answer moved as a rigid body, its supports with it, is the same answer:
// K u gains only round-off, which grows with the terms |K||u|. Both limits
// grow with them, so the check keeps its verdict on a plate moved by a
// kilometre, where the reactions' round-off is far over 1e-10 of the load.
TEST(SolutionCheck, AnAnswerMovedAsARigidBodyIsAccepted) {
    for (const PlateModel& model :
         {PulledPlate(182, {0, 0, 1, 1}, 0.1), PulledPlate(42, {0, 0, 1, 1}, 0.1), BentPlate(183, 0.05)}) {
        SCOPED_TRACE(model.element->name);
        const PlateResults results = Analyse(model, MethodChoice::Direct);
        const Mesh& mesh = results.plate.mesh;
        StaticProblem problem{mesh, results.material, std::vector<unsigned char>(2 * mesh.nodes.size(), 0),
                              std::vector<double>(2 * mesh.nodes.size(), 0.0)};
        for (int line = 0; line < RectangleLineCount; ++line) ApplyLineCondition(model, results.plate, line, problem);
        std::vector<double> moved = results.solution.displacements;
        for (double& value : moved) value += 1000;
        const SolutionCheck check = CheckSolution(problem, moved);
        EXPECT_TRUE(check.ResidualAccepted()) << check.residual << " N over " << check.residualLimit << " N";
        EXPECT_TRUE(check.BalanceAccepted()) << check.imbalance << " N over " << check.imbalanceLimit << " N";
    }
}

// The relative residual and its limit share one scale, |f|, so comparing
// them gives the check's verdict; with no load at the free degrees of
// freedom both stay in newtons.
TEST(SolutionCheck, TheRelativeResidualLimitIsOnTheRelativeResidualsScale) {
    SolutionCheck check;
    check.load = 8, check.residualLimit = 2;
    for (const double residual : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(residual);
        check.residual = residual;
        EXPECT_EQ(check.RelativeResidualLimit(), 0.25);
        EXPECT_EQ(check.RelativeResidual() <= check.RelativeResidualLimit(), check.ResidualAccepted());
    }
    check.load = 0;
    EXPECT_EQ(check.RelativeResidualLimit(), 2);
    EXPECT_EQ(check.RelativeResidual(), 3);
}

// A slender strip: the multigrid's residual reaches round-off while its
// answer may still be off (by 5e-6 of the largest displacement, which the
// refinement steps see and remove, or else the automatic method falls back).
// Whatever the multigrid gives, the automatic method's answer is the direct
// one's to within their round-off, each component against its own largest
// value, and where it solved directly it says why.
TEST(SolutionCheck, TheAutomaticMethodFallsBackToTheDirectSolveOnASlenderStrip) {
    const PlateModel strip = PulledPlate(182, {0, 0, 0.01, 2}, 0.001);  // 10 x 2000 divisions
    const PlateResults direct = Analyse(strip, MethodChoice::Direct);
    EXPECT_TRUE(direct.methodNote.empty());
    // Of each component's largest value: the refined answers are those of the
    // stored stiffness, to far inside this; an answer off by 3e-4 of the
    // largest displacement, as a multigrid answer without refinement can be,
    // is far outside.
    constexpr double Agreement = 1e-9;
    const auto offDirect = [&](const PlateResults& results) {
        double largest[2] = {0, 0}, off[2] = {0, 0};
        for (std::size_t d = 0; d < direct.solution.displacements.size(); ++d) {
            largest[d % 2] = std::max(largest[d % 2], std::fabs(direct.solution.displacements[d]));
            off[d % 2] =
                std::max(off[d % 2], std::fabs(results.solution.displacements[d] - direct.solution.displacements[d]));
        }
        return std::max(off[0] / largest[0], off[1] / largest[1]);
    };
    const PlateResults automatic = Analyse(strip, MethodChoice::Automatic);
    EXPECT_LE(offDirect(automatic), Agreement);
    if (automatic.solution.method == SolveMethod::Direct) {
        EXPECT_NE(automatic.methodNote.find("multigrid did not reach the answer on this 10 x 2000 grid: a refinement "
                                            "step"),
                  std::string::npos)
            << automatic.methodNote;
        EXPECT_NE(automatic.methodNote.find("solved directly instead"), std::string::npos) << automatic.methodNote;
    } else {
        EXPECT_TRUE(automatic.methodNote.empty()) << automatic.methodNote;
    }
    // Asked for by name, the multigrid reports that it did not get there, or got there.
    try {
        EXPECT_LE(offDirect(Analyse(strip, MethodChoice::Multigrid)), Agreement);
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("a refinement step"), std::string::npos) << error.what();
    }
    // An ordinary plate keeps the multigrid.
    const PlateResults plate = Analyse(PulledPlate(182, {0, 0, 1, 1}, 0.005), MethodChoice::Automatic);
    EXPECT_EQ(plate.solution.method, SolveMethod::Multigrid);
    EXPECT_TRUE(plate.methodNote.empty()) << plate.methodNote;
}

// A cantilever 10 x 0.25 held on its left edge and loaded on its right and
// top edges: the multigrid's answer leaves a relative residual near 4e-7,
// over its limit of 1e-8, and the multigrid fails. The automatic method
// solves it directly and gives the cause in the multigrid's own words;
// asked for by name, the multigrid's failure is the error.
TEST(SolutionCheck, AMultigridFailureGivesWayToTheDirectSolveNamingItsCause) {
    const PlateModel cantilever = BentPlate(183, 0.0125, Tension);  // 800 x 20 divisions
    const std::string cause = "the solution does not satisfy the equations (relative residual ";
    const PlateResults automatic = Analyse(cantilever, MethodChoice::Automatic);
    EXPECT_EQ(automatic.solution.method, SolveMethod::Direct);
    EXPECT_TRUE(automatic.check.Accepted());
    EXPECT_EQ(automatic.methodNote.rfind("multigrid did not reach the answer on this 800 x 20 grid: " + cause, 0), 0u)
        << automatic.methodNote;
    EXPECT_NE(automatic.methodNote.find("; solved directly instead"), std::string::npos) << automatic.methodNote;
    try {
        Analyse(cantilever, MethodChoice::Multigrid);
        ADD_FAILURE() << "solved";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("multigrid: " + cause, 0), 0u) << error.what();
    }
}

// A plate whose displacements overflow (beyond any solver): 1e-280 Pa
// pulled at 1e30 Pa, on 100 x 100 elements, so that the automatic method
// starts with the multigrid (and the direct solve would need more memory).
PlateModel OverflowingPlate() {
    PlateModel model = PulledPlate(182, {0, 0, 1, 1}, 0.01);
    model.youngsModulus = 1e-280;
    model.pressures[2] = -1e30;
    return model;
}

// Asked for by name, the multigrid's answer or its failure is the outcome:
// never an answer of the direct solve. Each plate is one the multigrid may
// fail on in a way of its own: displacements out of range, a refinement
// step that moves the answer, a strip past double precision.
TEST(SolutionCheck, AMultigridAskedForByNameNeverGivesWayToTheDirectSolve) {
    for (const PlateModel& model :
         {OverflowingPlate(), PulledPlate(182, {0, 0, 0.01, 2}, 0.001), PulledPlate(182, {0, 0, 0.002, 20}, 0.002)}) {
        SCOPED_TRACE(model.rectangle->height);
        try {
            const PlateResults results = Analyse(model, MethodChoice::Multigrid);
            EXPECT_EQ(results.solution.method, SolveMethod::Multigrid);
            EXPECT_TRUE(results.methodNote.empty()) << results.methodNote;
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.find("direct"), std::string::npos) << message;
            EXPECT_TRUE(message.rfind("multigrid", 0) == 0 || message.rfind("the displacements overflow", 0) == 0)
                << message;
        }
    }
}

// A multigrid that fails gives way to the direct solve only where the direct
// solve's own estimate is within the budget: the run is refused naming that
// estimate, however little the multigrid needed.
TEST(SolutionCheck, TheFallbackIsRefusedWhereTheDirectSolveIsOverTheBudget) {
    const PlateModel model = OverflowingPlate();
    ModelSize size = EstimateModelSize(model, MethodChoice::Automatic);
    ASSERT_EQ(size.method, SolveMethod::Multigrid);
    ASSERT_LT(size.bytes, size.directBytes);
    size.budget = (size.bytes + size.directBytes) / 2;
    try {
        AnalysePlate(model, size);
        ADD_FAILURE() << "solved";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("multigrid did not reach the answer on this 100 x 100 grid: ", 0), 0u) << message;
        const double GiB = 1024.0 * 1024 * 1024;
        EXPECT_NE(message.find(Printed("; the direct solve would need about %.3g GiB, over the memory budget of %.3g "
                                       "GiB",
                                       size.directBytes / GiB, size.budget / GiB)),
                  std::string::npos)
            << message;
    }
    // Within the budget the direct solve runs, and finds the same overflow.
    size.budget = size.directBytes;
    try {
        AnalysePlate(model, size);
        ADD_FAILURE() << "solved";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("the displacements overflow", 0), 0u) << error.what();
    }
}

// A strip 1 cell across and 10,000 high is past what the direct solve's
// factor resolves, and one 40,000 high past what the multigrid's refinement
// resolves too: they are refused, naming round-off and the grid, never
// reporting a wrong answer as a result (its refinement steps barely shrink
// while each is within the tolerance).
TEST(SolutionCheck, AStripBeyondDoublePrecisionIsRefusedNamingRoundOff) {
    // The window's 210 GPa pulled at 10 MPa: its refinement steps move UX by
    // 5.7e-8 and then 4.8e-8 of its largest, within the tolerance, while
    // the answer is 0.8 % asymmetric.
    PlateModel tallest = PulledPlate(182, {0, 0, 0.001, 40}, 0.001);  // 1 x 40000
    tallest.youngsModulus = 210e9, tallest.pressures[2] = -10e6;
    const struct {
        PlateModel strip;
        MethodChoice choice;
        const char* grid;
    } refused[] = {
        {PulledPlate(182, {0, 0, 0.002, 20}, 0.002), MethodChoice::Direct, "this 1 x 10000 grid"},
        {tallest, MethodChoice::Automatic, "this 1 x 40000 grid"},
    };
    for (const auto& c : refused) {
        try {
            Analyse(c.strip, c.choice);
            ADD_FAILURE() << "solved";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("round-off leaves the displacements uncertain"), std::string::npos) << message;
            EXPECT_NE(message.find(std::string(c.grid) + " is too ill-conditioned for double precision"),
                      std::string::npos)
                << message;
        }
    }
    // Twice as slender, its factor's pivots vanish in round-off: said so, not
    // taken for a missing restraint.
    try {
        Analyse(PulledPlate(182, {0, 0, 0.001, 20}, 0.001), MethodChoice::Direct);  // 1 x 20000
        ADD_FAILURE() << "solved";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("singular to double precision although the plate is restrained"),
                  std::string::npos)
            << error.what();
    }
    // Ten cells across and 5,000 high is still resolved: the first refinement
    // step sees the round-off, the compensated steps after it remove it.
    const PlateResults resolved = Analyse(PulledPlate(182, {0, 0, 0.01, 5}, 0.001), MethodChoice::Direct);
    EXPECT_GT(resolved.solution.roundOffShare, 1e-6) << "the refinement step sees the round-off";
    EXPECT_GT(resolved.solution.compensatedSteps, 0);
    EXPECT_LT(resolved.solution.refinedShare, DirectRoundOffLimit);
}

TEST(Plate, AModelOverTheBudgetIsRefusedWithItsSize) {
    // Divisions doubled until the estimate is over this machine's budget
    // (only estimated: nothing of that size is allocated).
    std::int64_t divisions = 1000;
    PlateModel model = PulledPlate(182, {0, 0, 1, 1}, 1.0 / static_cast<double>(divisions));
    ModelSize size = EstimateModelSize(model, MethodChoice::Automatic);
    while (size.bytes <= size.budget) {
        divisions *= 2;
        model = PulledPlate(182, {0, 0, 1, 1}, 1.0 / static_cast<double>(divisions));
        size = EstimateModelSize(model, MethodChoice::Automatic);
    }
    EXPECT_EQ(size.elements, static_cast<double>(divisions) * static_cast<double>(divisions));
    try {
        Analyse(model, MethodChoice::Automatic);
        FAIL() << "not refused";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        const std::string d = std::to_string(divisions);
        EXPECT_NE(message.find(std::to_string(divisions * divisions) + " elements (" + d + " x " + d + " divisions)"),
                  std::string::npos)
            << message;
        // The budget to at least 3 digits (more where the estimate is as close).
        const std::string budgetText = "memory budget of ";
        const std::size_t at = message.find(budgetText);
        ASSERT_NE(at, std::string::npos) << message;
        const double budgetGiB = size.budget / (1024.0 * 1024 * 1024);
        EXPECT_NEAR(std::stod(message.substr(at + budgetText.size())), budgetGiB, 0.005 * budgetGiB) << message;
        EXPECT_NE(message.find(" GiB", at), std::string::npos) << message;
    }
    // A direct solve of a million eight-node elements needs far more than the multigrid one.
    const PlateModel eightNode = PulledPlate(183, {0, 0, 1, 1}, 0.001);
    EXPECT_GT(EstimateModelSize(eightNode, MethodChoice::Direct).bytes,
              4 * EstimateModelSize(eightNode, MethodChoice::Multigrid).bytes);
}

// The refusal's two figures never print alike: three significant figures,
// more where three would show the estimate equal to the budget.
TEST(Plate, TheRefusalPrintsTheEstimateAndTheBudgetSoThatTheyDiffer) {
    constexpr double GiB = 1024.0 * 1024 * 1024;
    struct Case {
        double bytes, budget;
        const char* figures;
    };
    for (const Case& c :
         {Case{12.7 * GiB, 11.8 * GiB, "about 12.7 GiB, over the memory budget of 11.8 GiB"},
          Case{11.84 * GiB, 11.83 * GiB, "about 11.84 GiB, over the memory budget of 11.83 GiB"},
          Case{11.8 * GiB + 1024, 11.8 * GiB, "about 11.800001 GiB, over the memory budget of 11.8 GiB"},
          Case{0.5 * GiB + 1, 0.5 * GiB, "about 0.500000001 GiB, over the memory budget of 0.5 GiB"}}) {
        SCOPED_TRACE(c.figures);
        ModelSize size;
        size.grid = {10000, 10000};
        size.elements = 1e8;
        size.bytes = c.bytes, size.budget = c.budget;
        try {
            CheckMemoryBudget(size);
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("model too large: 100000000 elements (10000 x 10000 divisions) would need ") +
                          c.figures + "; use a larger element size");
        }
    }
}

TEST(Plate, TheBudgetIsAShareOfTheMachinesMemory) {
    const double budget = EstimateModelSize(PulledPlate(182, {0, 0, 1, 1}, 0.1), MethodChoice::Automatic).budget;
    EXPECT_EQ(budget, MemoryBudgetBytes());
    EXPECT_GT(budget, 0);
    if (PhysicalMemoryBytes() > 0) {
        EXPECT_LT(budget, PhysicalMemoryBytes());
    }
    EXPECT_LT(budget, AddressSpaceBytes());
    // A 32-bit process gets at most what 32 bits address; a 64-bit one (the
    // native build, the 64-bit stand-in) what the machine has, past that.
    constexpr double ThirtyTwoBitsBytes = 4.0 * 1024 * 1024 * 1024;
    if (sizeof(void*) == 4) {
        EXPECT_LE(budget, ThirtyTwoBitsBytes);
    } else if (PhysicalMemoryBytes() >= 4 * ThirtyTwoBitsBytes) {
        EXPECT_GT(budget, ThirtyTwoBitsBytes);
    }
}

// A whole run over a script, with the result files kept in memory.
struct ScriptRun {
    RunStatus status;
    std::string listing;
    std::map<std::string, std::string> files;
};

ScriptRun RunWholeScript(const std::string& script) {
    std::istringstream input(script);
    std::ostringstream listing;
    // The run owns the streams it opens; their buffers stay here to be read afterwards.
    std::map<std::string, std::stringbuf> buffers;
    const OpenBeside openBeside = [&](const std::string& name) -> std::unique_ptr<std::ostream> {
        return std::make_unique<std::ostream>(&buffers[name]);
    };
    ScriptRun run{RunScript(input, listing, openBeside, RunOptions{}), listing.str(), {}};
    for (const auto& [name, buffer] : buffers) run.files[name] = buffer.str();
    return run;
}

const char* const PlateScript200GPaPull1MPa =
    "finish\r\n/clear\r\n/prep7\r\net,1,182\r\nmp,ex,1,200000000000\r\nmp,nuxy,1,0.3\r\nblc5,0,0,1,1\r\n"
    "lesize,all,0.1\r\nmshape,0\r\nmshkey,1\r\namesh,all\r\ndl,1,,all,\r\nsfl,3,pres,-1000000\r\nfinish\r\n"
    "/solu\r\nsolve\r\nsave\r\n";

TEST(Run, APulledPlateGivesTheResultsAndBothFiles) {
    const ScriptRun run = RunWholeScript(PlateScript200GPaPull1MPa);
    EXPECT_EQ(run.status, RunStatus::Succeeded);
    for (const char* expected : {"   17  save",
                                 "End of input: 17 lines.",
                                 "PLANE182",
                                 "2x2 Gauss integration",
                                 "EX = 2.000000e+11 Pa",
                                 "NUXY = 0.3",
                                 "10 on lines 1 and 3, 10 on lines 2 and 4 (element size 0.1)",
                                 "121 nodes, 100 elements",
                                 "line 1 (bottom), UX and UY held at zero",
                                 "line 3 (top), pressure -1.000000e+06 Pa (a pull)",
                                 "sparse direct",
                                 "Largest displacement:",
                                 "Loaded line 3 (top), displacement along its outward normal",
                                 "Sum of reactions:",
                                 "FY = -1.000000000e+06",
                                 "balanced",
                                 "means along its length:",
                                 "Largest SEQV:",
                                 "Solve time:",
                                 "wrote file.svg",
                                 "wrote file.vtu (mesh, displacements and stresses)",
                                 "Run completed"})
        EXPECT_NE(run.listing.find(expected), std::string::npos) << expected << "\n" << run.listing;
    EXPECT_EQ(run.listing.find("ERROR"), std::string::npos);
    EXPECT_EQ(run.files.count(ResultVtuName), 1u);
    EXPECT_EQ(run.files.count(ResultSvgName), 1u);
    EXPECT_NE(run.files.at(ResultVtuName).find("<VTKFile"), std::string::npos);
    EXPECT_NE(run.files.at(ResultSvgName).find("<svg"), std::string::npos);
}

// A file whose last bytes do not reach the disk: they wait in the stream's
// buffer, and the disk is full when the buffer is written out.
class FullAtTheEndBuffer : public std::stringbuf {
  protected:
    int sync() override { return -1; }
};

// A picture that cannot be written whole fails the run and is never put in
// place: the earlier run's file.svg is moved aside whole, not replaced by
// a cut one.
TEST(Run, APictureThatCannotBeWrittenWholeIsNotPutInPlace) {
    const std::string earlierPicture = "<svg>the earlier run's</svg>";
    std::map<std::string, std::string> folder{{ResultSvgName, earlierPicture}};
    std::map<std::string, std::unique_ptr<std::stringbuf>> buffers;
    BesideFiles beside;
    beside.open = [&](const std::string& name) {
        std::unique_ptr<std::stringbuf>& buffer = buffers[name];
        buffer = name == ResultSvgName ? std::make_unique<FullAtTheEndBuffer>() : std::make_unique<std::stringbuf>();
        return std::make_unique<std::ostream>(buffer.get());
    };
    beside.place = [&](const std::string& name) {
        folder[name] = buffers.at(name)->str();
        return name;
    };
    beside.setAside = [&](const std::string& name) {
        const auto earlier = folder.find(name);
        if (earlier == folder.end()) return SetAside{};
        const std::string aside = name == ResultSvgName ? "file.earlier-run.svg" : "file.earlier-run.vtu";
        folder[aside] = earlier->second;
        folder.erase(name);
        return SetAside{EarlierResult::MovedAside, aside};
    };
    std::istringstream script(PlateScript200GPaPull1MPa);
    std::ostringstream listing;
    EXPECT_EQ(RunScript(script, listing, beside, RunOptions{}), RunStatus::Failed);
    EXPECT_NE(listing.str().find(" *** ERROR *** line 16 \"solve\": cannot write file.svg\n"), std::string::npos)
        << listing.str();
    EXPECT_EQ(folder.count(ResultSvgName), 0u) << folder[ResultSvgName].substr(0, 200);
    EXPECT_EQ(folder["file.earlier-run.svg"], earlierPicture);
}

std::vector<std::string> ListingLines(const std::string& listing) {
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A small plate solved directly, its listing line by line against the
// golden copy (tests/fixtures/listing_plate.out, written by torlek_solver
// from listing_plate.inp): 10 x 5 divisions, held in UX and UY on line 1
// and in UX alone on line 4, pulled on lines 2 and 3. Lines whose figures
// depend on the machine or on round-off (threads, times, the budget, the
// residual, the balance, the refinement's share, the stage times) are
// compared up to their first figure.
TEST(Run, TheListingMatchesItsGoldenCopyLineByLine) {
    const std::vector<std::string> varying = {
        "  Refinement:", "  Residual:",      "  Threads:",  "  Solve time:", "  Memory:",
        "  Balance:",    "Run completed in", "  Meshing ",  "  Solve ",      "  Stresses and energy error ",
        "  file.svg ",   "  file.vtu ",      "  Whole run "};
    const auto compared = [&](const std::string& line) {
        for (const std::string& label : varying)
            if (line.rfind(label, 0) == 0) return line.substr(0, line.find_first_of("0123456789"));
        return line;
    };
    const ScriptRun run = RunWholeScript(test::ListingPlateScript);
    EXPECT_EQ(run.status, RunStatus::Succeeded);
    const std::vector<std::string> listing = ListingLines(run.listing), golden = ListingLines(test::ListingPlateGolden);
    ASSERT_GT(golden.size(), 50u);
    for (std::size_t i = 0; i < std::min(listing.size(), golden.size()); ++i)
        EXPECT_EQ(compared(listing[i]), compared(golden[i])) << "listing line " << i + 1;
    EXPECT_EQ(listing.size(), golden.size());
}

// The pulled plate's listing names the held corner where its largest
// stresses sit, in a note wrapped as the MESH QUALITY text is, and gives the
// largest values away from the corners; held on rollers (UY along the
// bottom, UX along the left), its stress is uniform and it has no such note.
TEST(Run, TheListingNamesAHeldCornersSingularityAndNoneOnRollers) {
    const std::vector<std::string> held = ListingLines(RunWholeScript(PlateScript200GPaPull1MPa).listing);
    const auto note = std::find_if(held.begin(), held.end(), [](const std::string& line) {
        return line.rfind("  Stress singularity:    The largest SEQV and SY sit at the corner (x = ", 0) == 0;
    });
    ASSERT_NE(note, held.end());
    ASSERT_EQ(note[-1].rfind("  Largest SEQV:", 0), 0u) << note[-1];
    // The note's text column and width, as the MESH QUALITY text's.
    constexpr std::size_t Column = 25, Width = 110;
    std::string text;
    auto line = note;
    for (; line != held.end() && (line == note || line->rfind(std::string(Column, ' '), 0) == 0); ++line) {
        EXPECT_LE(line->size(), Width) << *line;
        text += line->substr(Column) + " ";
    }
    for (const char* expected :
         {"where line 1 (bottom), held in UX and UY, meets line ",
          ", free: a stress singularity of the restraint's corner, whose stress grows without "
          "bound as the mesh is refined and is not the plate's stress.",
          "Away from the held corners (x = -0.5, y = -0.5) and (x = 0.5, y = -0.5), at the nodes "
          "over 0.2 from each (the larger of 0.2 times the shorter side and 2 element lengths):"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    ASSERT_NE(line, held.end());
    EXPECT_EQ(line->rfind("  Largest SEQV away:     1.0", 0), 0u) << *line;
    ASSERT_NE(line + 1, held.end());
    EXPECT_EQ(line[1].rfind("  Largest SY away:       1.0", 0), 0u) << line[1];

    std::string rollers = PlateScript200GPaPull1MPa;
    rollers.replace(rollers.find("dl,1,,all,"), 10, "dl,1,,uy\r\ndl,4,,ux");
    PlateModel model = PulledPlate(182, {0, 0, 1, 1}, 0.1);
    model.restraints[0] = {false, true}, model.restraints[3] = {true, false};
    const PlateResults results = Analyse(model, MethodChoice::Direct);
    for (const Stress& s : results.stresses.nodal) ASSERT_NEAR(s.VonMises(), Tension, 1e-9 * Tension);
    EXPECT_TRUE(results.singularities.corners.empty());
    const ScriptRun run = RunWholeScript(rollers);
    ASSERT_EQ(run.status, RunStatus::Succeeded) << run.listing;
    ASSERT_NE(run.listing.find("line 4 (left), UX held at zero"), std::string::npos) << run.listing;
    EXPECT_EQ(run.listing.find("singularity"), std::string::npos) << run.listing;
    EXPECT_EQ(run.listing.find(" away:"), std::string::npos) << run.listing;
}

// An 800 x 20 cantilever of eight-node elements, held on its left edge and
// loaded on its right and top ones, whose multigrid answer the automatic
// method replaces by the direct solve (as in
// AMultigridFailureGivesWayToTheDirectSolveNamingItsCause).
std::string CantileverScript() {
    std::string script = PlateScript200GPaPull1MPa;
    script.replace(script.find("et,1,182"), 8, "et,1,183");
    script.replace(script.find("blc5,0,0,1,1"), 12, "blc5,0,0,10,0.25");
    script.replace(script.find("lesize,all,0.1"), 14, "lesize,all,0.0125");
    script.replace(script.find("dl,1,,all,"), 10, "dl,4,,all,");
    script.replace(script.find("sfl,3,pres"), 10, "sfl,2,pres,-1000000\r\nsfl,3,pres");
    return script;
}

// Where the automatic method solved directly after the multigrid, the line
// after the method says why.
TEST(Run, TheListingSaysWhyTheMethodChanged) {
    const ScriptRun run = RunWholeScript(CantileverScript());
    EXPECT_EQ(run.status, RunStatus::Succeeded);
    const std::vector<std::string> lines = ListingLines(run.listing);
    const auto method = std::find(lines.begin(), lines.end(),
                                  "  Method:                sparse direct (Eigen SimplicialLDLT, AMD ordering)");
    ASSERT_NE(method, lines.end()) << run.listing;
    ASSERT_NE(method + 1, lines.end());
    const std::string& why = method[1];
    EXPECT_EQ(why.rfind("  Why this method:       multigrid did not reach the answer on this 800 x 20 grid: ", 0), 0u)
        << why;
    const std::string solvedDirectly = "; solved directly instead";
    EXPECT_TRUE(why.size() > solvedDirectly.size() &&
                why.compare(why.size() - solvedDirectly.size(), solvedDirectly.size(), solvedDirectly) == 0)
        << why;
}

// Where the multigrid gives way to the direct solve, the listing's memory
// line gives the direct solve's estimate, not the multigrid's.
TEST(Run, AFallbackStatesTheDirectSolvesMemoryEstimate) {
    const ScriptRun run = RunWholeScript(CantileverScript());
    ASSERT_EQ(run.status, RunStatus::Succeeded) << run.listing;
    ASSERT_NE(run.listing.find("solved directly instead"), std::string::npos) << run.listing;
    const PlateModel cantilever = BentPlate(183, 0.0125, Tension);
    const ModelSize size = EstimateModelSize(cantilever, MethodChoice::Automatic);
    ASSERT_EQ(size.method, SolveMethod::Multigrid);
    // The figure printed, in MiB, to the tenth the listing gives.
    const std::string label = "Memory:                estimated peak ";
    const std::size_t at = run.listing.find(label);
    ASSERT_NE(at, std::string::npos) << run.listing;
    const double printed = std::strtod(run.listing.c_str() + at + label.size(), nullptr);
    constexpr double MiB = 1024.0 * 1024;
    ASSERT_GT(std::fabs(size.directBytes - size.bytes) / MiB, 1.0);
    EXPECT_NEAR(printed, size.directBytes / MiB, 0.05) << run.listing;
}

TEST(Run, AnErrorEndsTheRunNamingTheLine) {
    std::string script = PlateScript200GPaPull1MPa;
    // 10^12 elements: over any machine's budget.
    script.replace(script.find("0.1"), 3, "0.000001");
    const ScriptRun run = RunWholeScript(script);
    EXPECT_EQ(run.status, RunStatus::Failed);
    EXPECT_NE(run.listing.find(" *** ERROR *** line 11 \"amesh,all\": model too large: 1000000000000 elements"),
              std::string::npos)
        << run.listing;
    EXPECT_TRUE(run.files.empty());
}

// A script with nothing to carry out is an error, whatever its lines hold:
// nothing was solved.
TEST(Run, AnInputWithoutCommandsFailsSayingSo) {
    for (const char* script : {"", "\r\n\n", "! a comment only\r\n   \r\n\t! another\n", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(script);
        const ScriptRun run = RunWholeScript(script);
        EXPECT_EQ(run.status, RunStatus::Failed);
        EXPECT_NE(run.listing.find("\nRUN\n *** ERROR *** the input holds no commands: it is empty, or holds only "
                                   "blank lines and comments (after \"!\"); nothing was solved\nRun ended with an "
                                   "error.\n"),
                  std::string::npos)
            << run.listing;
        EXPECT_TRUE(run.files.empty());
    }
}

// A number out of the doubles' range is named where it happens, with the
// script lines it came from, and no result file is written from it.
struct RangeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> replaced;  // script text, its replacement
    std::vector<const char*> expected;                          // in the error line
};

class OutOfRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(OutOfRange, TheErrorNamesTheCauseAndTheLines) {
    std::string script = PlateScript200GPaPull1MPa;
    for (const auto& [from, to] : GetParam().replaced) {
        ASSERT_NE(script.find(from), std::string::npos) << from;
        script.replace(script.find(from), from.size(), to);
    }
    const ScriptRun run = RunWholeScript(script);
    EXPECT_EQ(run.status, RunStatus::Failed);
    const std::size_t error = run.listing.find(" *** ERROR *** line 16 \"solve\": ");
    ASSERT_NE(error, std::string::npos) << run.listing;
    const std::string line = run.listing.substr(error, run.listing.find('\n', error) - error);
    for (const char* expected : GetParam().expected)
        EXPECT_NE(line.find(expected), std::string::npos) << expected << "\n" << line;
    EXPECT_TRUE(run.files.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfRange,
    ::testing::Values(RangeCase{"StiffnessOverflows",
                                {{"mp,ex,1,200000000000", "mp,ex,1,1e308"}},
                                {"the stiffness overflows", "EX = 1e+308 Pa (script line 5)"}},
                      RangeCase{"StiffnessUnderflows",
                                {{"mp,ex,1,200000000000", "mp,ex,1,1e-308"}},
                                {"the stiffness underflows", "EX = 1e-308 Pa (script line 5)", "subnormal"}},
                      RangeCase{"LoadOverflows",
                                {{"blc5,0,0,1,1", "blc5,0,0,1e300,1"},
                                 {"lesize,all,0.1", "lesize,all,1e299"},
                                 {"sfl,3,pres,-1000000", "sfl,3,pres,-1e308"}},
                                {"the load overflows", "line 3 (script line 13)", "not finite"}},
                      RangeCase{"LoadUnderflows",
                                {{"sfl,3,pres,-1000000", "sfl,3,pres,-1e-308"}},
                                {"the load underflows", "pressure -1e-308 Pa on line 3 (script line 13)",
                                 "nodal forces of at most 1e-309 N, below 1e-292 where doubles lose precision"}},
                      RangeCase{
                          "DisplacementsOverflow",
                          {{"mp,ex,1,200000000000", "mp,ex,1,1e-280"}, {"sfl,3,pres,-1000000", "sfl,3,pres,-1e30"}},
                          {"the displacements overflow", "script line 13", "EX = 1e-280 Pa (script line 5)"}},
                      RangeCase{"StressesOverflow",
                                {{"sfl,3,pres,-1000000", "sfl,3,pres,-1e308"}},
                                {"the stresses overflow", "pressure -1e+308 Pa on line 3 (script line 13)"}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(Run, ALargeButRepresentableLoadSolvesAndDrawsFromFiniteNumbers) {
    // Nodal forces near 1e305 and displacements near 1e294: squares of them overflow, they do not.
    std::string script = PlateScript200GPaPull1MPa;
    script.replace(script.find("sfl,3,pres,-1000000"), 19, "sfl,3,pres,-1e306");
    const ScriptRun run = RunWholeScript(script);
    EXPECT_EQ(run.status, RunStatus::Succeeded) << run.listing;
    EXPECT_NE(run.files.at(ResultSvgName).find("<svg"), std::string::npos);
    EXPECT_EQ(run.files.at(ResultSvgName).find("inf"), std::string::npos);
    EXPECT_EQ(run.files.at(ResultSvgName).find("nan"), std::string::npos);
}

// Control characters in the echo and in the error line are shown escaped,
// never cut short.
TEST(Run, ControlCharactersAreShownEscapedNotCut) {
    std::string script = PlateScript200GPaPull1MPa;
    const std::string modulus = "mp,ex,1,200000000000";
    script.replace(script.find(modulus), modulus.size(), std::string("mp,ex,1,2e11\0junk", 17));
    script.replace(script.find("et,1,182"), 8, "et,1,\t182");
    const ScriptRun run = RunWholeScript(script);
    EXPECT_EQ(run.status, RunStatus::Failed);
    EXPECT_NE(run.listing.find("    4  et,1,\\x09182\n"), std::string::npos) << run.listing;
    EXPECT_NE(run.listing.find("    5  mp,ex,1,2e11\\x00junk\n"), std::string::npos) << run.listing;
    EXPECT_NE(run.listing.find(" *** ERROR *** line 5 \"mp,ex,1,2e11\\x00junk\": Young's modulus \"2e11\\x00junk\" "
                               "is not a number\n"),
              std::string::npos)
        << run.listing;
    EXPECT_EQ(run.listing.find('\0'), std::string::npos);
    EXPECT_EQ(run.listing.find('\t'), std::string::npos);
}

// A 200 x 200 plate, solved and saved: its file.vtu spans several blocks
// of the block output.
std::string BlockSpanningScript() {
    std::string script = PlateScript200GPaPull1MPa;
    const std::string size = "lesize,all,0.1";
    script.replace(script.find(size), size.size(), "lesize,all,0.005");
    return script;
}

// A folder of the test's own, removed afterwards.
class RunFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::temp_directory_path() / (std::string("torlek-") + test->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path Write(const char* name, const std::string& text) const {
        std::ofstream(folder_ / name, std::ios::binary) << text;
        return folder_ / name;
    }
    // Text mode for the listing, whose lines end in CR LF on Windows.
    static std::string Read(const std::filesystem::path& path, std::ios::openmode mode = std::ios::binary) {
        std::ifstream in(path, mode);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path folder_;
};

using ScriptFileRun = RunFolder;

TEST_F(ScriptFileRun, TheListingTakesTheHeadingAndTheResultFilesLandBesideIt) {
    const std::filesystem::path script = Write("plate.inp", PlateScript200GPaPull1MPa);
    std::filesystem::create_directories(folder_ / "out");
    RunOptions options;
    options.listingHeading = "started by the test\n";
    EXPECT_EQ(RunScriptFile(script, folder_ / "out" / "run.out", options), RunStatus::Succeeded);
    const std::string listing = Read(folder_ / "out" / "run.out", std::ios::in);
    EXPECT_EQ(listing.rfind("started by the test\n    1  finish", 0), 0u) << listing;
    EXPECT_NE(listing.find("Run completed"), std::string::npos) << listing;
    EXPECT_NE(Read(folder_ / "out" / ResultVtuName).find("<VTKFile"), std::string::npos);
    EXPECT_NE(Read(folder_ / "out" / ResultSvgName).find("<svg"), std::string::npos);
}

TEST_F(ScriptFileRun, ResultsNameTheRunAndAFailedRunMovesTheEarlierOnesAside) {
    const std::filesystem::path script = Write("plate.inp", PlateScript200GPaPull1MPa);
    RunOptions options;
    options.runName = NameOfRun(PlateScript200GPaPull1MPa, 0);
    EXPECT_EQ(RunScriptFile(script, folder_ / "file.out", options), RunStatus::Succeeded);
    const std::string vtu = Read(folder_ / ResultVtuName);
    const std::string svg = Read(folder_ / ResultSvgName);
    // "s" (115) "t" (116) ... of "started": the name as VTK's ASCII string.
    EXPECT_NE(vtu.find("<DataArray type=\"String\" Name=\"TORLEK run\" NumberOfTuples=\"1\" format=\"ascii\">\n"
                       "        115 116 97 114 116 101 100 32"),
              std::string::npos)
        << vtu.substr(0, 600);
    // The run's name stands under the picture, wrapped: its values each whole.
    EXPECT_NE(svg.find("<text class=\"run-name\""), std::string::npos) << svg;
    EXPECT_NE(svg.find(">运行开始于 "), std::string::npos) << svg;
    EXPECT_NE(svg.find("lesize,all,0.1;"), std::string::npos) << svg;
    EXPECT_NE(svg.find("sfl,3,pres,-1000000"), std::string::npos) << svg;
    EXPECT_NE(
        options.runName.Text().find("; et,1,182; mp,ex,1,200000000000; mp,nuxy,1,0.3; blc5,0,0,1,1; lesize,all,0.1"),
        std::string::npos)
        << options.runName.Text();

    std::string refused = PlateScript200GPaPull1MPa;
    refused.replace(refused.find("blc5,0,0,1,1"), 12, "blc5,0,0,1,5,1");
    EXPECT_EQ(RunScriptFile(Write("refused.inp", refused), folder_ / "file.out", RunOptions{}), RunStatus::Failed);
    const std::string listing = Read(folder_ / "file.out", std::ios::in);
    EXPECT_NE(listing.find("file.vtu is from an earlier run: moved aside to file.earlier-run.vtu"), std::string::npos)
        << listing;
    EXPECT_FALSE(std::filesystem::exists(folder_ / ResultVtuName));
    EXPECT_FALSE(std::filesystem::exists(folder_ / ResultSvgName));
    EXPECT_EQ(Read(folder_ / "file.earlier-run.vtu"), vtu);
    EXPECT_EQ(Read(folder_ / "file.earlier-run.svg"), svg);
}

// GBK, the system code page's bytes on a Chinese system: "中文".
constexpr const char* GbkZhongWen = "\xd6\xd0\xce\xc4";
constexpr const char* Utf8Replacement = "\xef\xbf\xbd";

// The pulled plate's script with GBK bytes in a comment after the
// rectangle, a value the run's name gives.
std::string ScriptWithGbkComment() {
    std::string script = PlateScript200GPaPull1MPa;
    script.replace(script.find("blc5,0,0,1,1"), 12, std::string("blc5,0,0,1,1!") + GbkZhongWen);
    return script;
}

// The GBK word above as UTF-8, each other byte past ASCII as "?": the
// stand-in's code-page conversion, for the word the tests use.
std::string GbkWordToUtf8(const std::string& bytes) {
    const std::string gbk = GbkZhongWen;
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.compare(at, gbk.size(), gbk) == 0) {
            text += "中文";
            at += gbk.size();
        } else {
            text += static_cast<unsigned char>(bytes[at]) < 0x80 ? bytes[at] : '?';
            ++at;
        }
    }
    return text;
}

// The bytes of the VTU's "TORLEK run" string: its ASCII numbers, up to the
// 0 that ends it.
std::string VtuRunName(const std::string& vtu) {
    const std::string tag = "Name=\"TORLEK run\" NumberOfTuples=\"1\" format=\"ascii\">";
    const std::size_t at = vtu.find(tag);
    if (at == std::string::npos) return "(no run name)";
    std::istringstream numbers(vtu.substr(at + tag.size(), vtu.find("</DataArray>", at) - at - tag.size()));
    std::string bytes;
    for (int number = 0; numbers >> number && number != 0;) bytes += static_cast<char>(number);
    return bytes;
}

#if TORLEK_TEST_EXPAT
// The XML of a VTU file without the raw bytes of its appended block, which
// no XML parser takes.
std::string VtuXml(const std::string& vtu) {
    const std::string appended = "<AppendedData encoding=\"raw\">";
    const std::size_t at = vtu.find(appended);
    if (at == std::string::npos) return vtu;
    return vtu.substr(0, at + appended.size()) + "</AppendedData></VTKFile>\n";
}

// An XML parser's error for `xml`; empty where it reads it whole.
std::string XmlError(const std::string& xml) {
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK) return {};
    return std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
           std::to_string(XML_GetCurrentLineNumber(parser.get()));
}
#endif

TEST(RunName, ValidUtf8KeepsUtf8AndReplacesWhatIsNot) {
    EXPECT_EQ(ValidUtf8("et,1,182 中文 \xf0\x9f\x98\x80"), "et,1,182 中文 \xf0\x9f\x98\x80");
    EXPECT_TRUE(IsUtf8("平面182"));
    // Each GBK byte here starts a sequence its next byte does not go on with.
    EXPECT_EQ(ValidUtf8(std::string("1!") + GbkZhongWen),
              std::string("1!") + Utf8Replacement + Utf8Replacement + Utf8Replacement + Utf8Replacement);
    EXPECT_FALSE(IsUtf8(GbkZhongWen));
    // Overlong "/", a surrogate, past U+10FFFF, a sequence cut short: one
    // replacement for each maximal part.
    EXPECT_EQ(ValidUtf8("a\xc0\xaf"
                        "b"),
              std::string("a") + Utf8Replacement + Utf8Replacement + "b");
    EXPECT_EQ(ValidUtf8("\xed\xa0\x80"), std::string(Utf8Replacement) + Utf8Replacement + Utf8Replacement);
    EXPECT_EQ(ValidUtf8("\xf4\x90\x80\x80"),
              std::string(Utf8Replacement) + Utf8Replacement + Utf8Replacement + Utf8Replacement);
    EXPECT_EQ(ValidUtf8("x\xe4\xb8"), std::string("x") + Utf8Replacement);
}

TEST(RunName, Utf8TextDecodesOnlyWhatIsNotUtf8) {
    int asked = 0;
    const ToUtf8 decoder = [&](const std::string& bytes) {
        ++asked;
        return GbkWordToUtf8(bytes);
    };
    EXPECT_EQ(Utf8Text("blc5,0,0,1,1!中文", decoder), "blc5,0,0,1,1!中文");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(Utf8Text(std::string("blc5,0,0,1,1!") + GbkZhongWen, decoder), "blc5,0,0,1,1!中文");
    EXPECT_EQ(asked, 1);
    // What a decoder gives that is not UTF-8 is made so.
    EXPECT_EQ(Utf8Text(GbkZhongWen, [](const std::string& bytes) { return bytes; }), ValidUtf8(GbkZhongWen));
}

TEST_F(ScriptFileRun, TheCodePagesBytesReachTheResultsAsUtf8AndTheListingAsTheScriptHoldsThem) {
    const std::string script = ScriptWithGbkComment();
    RunOptions options;
    options.runName = NameOfRun(script, 0);
    options.toUtf8 = GbkWordToUtf8;
    EXPECT_EQ(RunScriptFile(Write("plate.inp", script), folder_ / "file.out", options), RunStatus::Succeeded);
    const std::string listing = Read(folder_ / "file.out", std::ios::in);
    EXPECT_NE(listing.find(std::string("    7  blc5,0,0,1,1!") + GbkZhongWen + "\n"), std::string::npos) << listing;

    const std::string vtu = Read(folder_ / ResultVtuName);
    const std::string name = VtuRunName(vtu);
    EXPECT_TRUE(IsUtf8(name)) << name;
    EXPECT_NE(name.find("; blc5,0,0,1,1!中文; lesize,all,0.1"), std::string::npos) << name;
    const std::string svg = Read(folder_ / ResultSvgName);
    EXPECT_TRUE(IsUtf8(svg));
    EXPECT_NE(svg.find("; blc5,0,0,1,1!中文; lesize,all,0.1"), std::string::npos) << svg.substr(0, 800);
#if TORLEK_TEST_EXPAT
    EXPECT_EQ(XmlError(VtuXml(vtu)), "");
    EXPECT_EQ(XmlError(svg), "");
#endif
}

TEST_F(ScriptFileRun, WithoutADecoderBytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string script = ScriptWithGbkComment();
    RunOptions options;
    options.runName = NameOfRun(script, 0);
    EXPECT_EQ(RunScriptFile(Write("plate.inp", script), folder_ / "file.out", options), RunStatus::Succeeded);
    const std::string vtu = Read(folder_ / ResultVtuName);
    const std::string name = VtuRunName(vtu);
    EXPECT_TRUE(IsUtf8(name)) << name;
    EXPECT_NE(name.find(std::string("; blc5,0,0,1,1!") + Utf8Replacement + Utf8Replacement + Utf8Replacement +
                        Utf8Replacement + "; lesize"),
              std::string::npos)
        << name;
    const std::string svg = Read(folder_ / ResultSvgName);
    EXPECT_TRUE(IsUtf8(svg));
#if TORLEK_TEST_EXPAT
    EXPECT_EQ(XmlError(VtuXml(vtu)), "");
    EXPECT_EQ(XmlError(svg), "");
#endif
}

TEST_F(ScriptFileRun, ASecondRunReplacesTheResultFilesAndLeavesNothingBeside) {
    RunOptions first;
    first.runName = RunName{{}, {"first"}};
    EXPECT_EQ(RunScriptFile(Write("plate.inp", PlateScript200GPaPull1MPa), folder_ / "file.out", first),
              RunStatus::Succeeded);
    const std::string firstVtu = Read(folder_ / ResultVtuName);
    RunOptions second;
    second.runName = RunName{{}, {"second"}};
    EXPECT_EQ(RunScriptFile(folder_ / "plate.inp", folder_ / "file.out", second), RunStatus::Succeeded);
    const std::string secondVtu = Read(folder_ / ResultVtuName);
    EXPECT_NE(secondVtu, firstVtu);
    // "second" as VTK's ASCII string: "s" 115, "e" 101, "c" 99.
    EXPECT_NE(secondVtu.find("115 101 99 111 110 100 0"), std::string::npos) << secondVtu.substr(0, 600);
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "plate.inp" || name == "file.out" || name == ResultVtuName || name == ResultSvgName)
            << "left: " << name;
    }
}

// The result files, written in large blocks, hold byte for byte what the
// writers give: on a plate whose file.vtu spans blocks, against the same
// run with the files kept in memory.
TEST_F(ScriptFileRun, TheResultFilesHoldWhatTheWritersGive) {
    const std::string script = BlockSpanningScript();
    EXPECT_EQ(RunScriptFile(Write("plate.inp", script), folder_ / "file.out", RunOptions{}), RunStatus::Succeeded);
    const ScriptRun inMemory = RunWholeScript(script);
    ASSERT_EQ(inMemory.status, RunStatus::Succeeded);
    for (const char* name : {ResultVtuName, ResultSvgName}) {
        const std::string file = Read(folder_ / name);
        EXPECT_TRUE(file == inMemory.files.at(name))
            << name << ": " << file.size() << " bytes against " << inMemory.files.at(name).size();
    }
    EXPECT_GT(inMemory.files.at(ResultVtuName).size(), BlockBytes);
}

// A result file the system does not take whole (a full disk) fails the run
// with an error line naming the file and the cause; nothing of it is put in
// place or left beside, whether the failure comes with a block handed on
// while writing (file.vtu) or with the rest at the flush (file.svg).
TEST_F(ScriptFileRun, AResultFileTheSystemDoesNotTakeFailsTheRunAndIsNotPutInPlace) {
    for (const char* failing : {ResultVtuName, ResultSvgName}) {
        SCOPED_TRACE(failing);
        std::filesystem::remove(folder_ / ResultVtuName);
        std::filesystem::remove(folder_ / ResultSvgName);
        RunOptions options;
        options.createFile = [failing](const std::filesystem::path& path) -> BlockSink {
            if (path.filename().string().rfind(failing, 0) != 0) return NewFileSink(path);
            return [path](const char*, std::size_t) {
                throw std::runtime_error("cannot write " + path.string() + ": No space left on device");
            };
        };
        EXPECT_EQ(RunScriptFile(Write("plate.inp", BlockSpanningScript()), folder_ / "file.out", options),
                  RunStatus::Failed);
        const std::string listing = Read(folder_ / "file.out", std::ios::in);
        EXPECT_NE(listing.find(" *** ERROR *** "), std::string::npos) << listing;
        EXPECT_NE(listing.find(std::string(failing) + ".writing: No space left on device"), std::string::npos)
            << listing;
        EXPECT_FALSE(std::filesystem::exists(folder_ / failing));
        EXPECT_FALSE(std::filesystem::exists(folder_ / (std::string(failing) + ".writing")));
    }
}

TEST_F(ScriptFileRun, AStoppedRunWritesNothingMoreAndLeavesNoPartFiles) {
    // Stopped before line 12: amesh (line 11) has run, nothing after it.
    int asked = 0;
    RunOptions options;
    options.stopRequested = [&] { return ++asked > 11; };
    std::vector<RunEvent> events;
    options.report = [&](const RunEvent& event) { events.push_back(event); };
    EXPECT_EQ(RunScriptFile(Write("plate.inp", PlateScript200GPaPull1MPa), folder_ / "file.out", options),
              RunStatus::Stopped);
    const std::string listing = Read(folder_ / "file.out", std::ios::in);
    EXPECT_NE(listing.find("  line 11: meshed, 121 nodes and 100 elements\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("solved"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Run "), std::string::npos) << "a stopped run writes no outcome:\n" << listing;
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<stage::Stopped>(events.back()));
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "plate.inp" || name == "file.out") << "left: " << name;
    }
}

TEST_F(ScriptFileRun, AScriptThatCannotBeReadFailsTheRunInTheListing) {
    const std::filesystem::path missing = folder_ / "missing.inp";
    EXPECT_EQ(RunScriptFile(missing, folder_ / "file.out", RunOptions{}), RunStatus::Failed);
    EXPECT_EQ(Read(folder_ / "file.out", std::ios::in),
              " *** ERROR *** Cannot open input file " + missing.string() + "\n");
}

TEST_F(ScriptFileRun, AListingThatCannotBeCreatedIsAnErrorNamingIt) {
    const std::filesystem::path script = Write("plate.inp", PlateScript200GPaPull1MPa);
    const std::filesystem::path listing = folder_ / "no such folder" / "file.out";
    try {
        RunScriptFile(script, listing, RunOptions{});
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(listing.string()), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace torlek::solver
