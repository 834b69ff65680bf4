// The element data stress recovery and the energy error share among the
// equal rectangles of a mapped mesh is the data each element gives from its
// own nodes, to round-off; the whole analysis with it comes out the same to
// the bit on one thread and on many.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "elements/plane_stress.h"
#include "mesh/element_rounds.h"
#include "mesh/plate_mesh.h"
#include "pulled_plate.h"
#include "results/element_recovery.h"
#include "results/energy_error.h"
#include "results/nodal_stresses.h"
#include "solve/element_stiffnesses.h"
#include "solve/solution_check.h"
#include "solve/static_problem.h"
#include "thread_count.h"

namespace torlek::solver {
namespace {

const Material Steel{200e9, 0.3};

// Node coordinates carry round-off of eps times their distance from the
// plate's centre (at most 7 element sizes here), so an element's own
// Jacobian differs from the centred one's by about 10 eps of itself; sums
// over at most 16 terms and the extrapolation to the corners (weights below
// 2 in size) keep what follows below 1e-13 of the largest value. A wrong
// point, corner or weight is wrong by a share of order one.
constexpr double SameToRoundOff = 1e-11;

const ElementFormulation AllFormulations[] = {ElementFormulation::Bilinear, ElementFormulation::IncompatibleModes,
                                              ElementFormulation::Serendipity3x3, ElementFormulation::Serendipity2x2};

// 7 x 5 elements of 0.2 x 0.1 on a plate centred at (2.5, -1.25).
PlateMesh OffsetMesh(ElementFormulation formulation) {
    const Rectangle area{2.5, -1.25, 1.4, 0.5};
    PlateMesh plate = MapMesh(area, GridOver(area, 7, 5), ShapeOf(formulation));
    plate.mesh.formulation = formulation;
    return plate;
}

// Displacements of about 1e-4 m with no pattern: every column of the
// stress matrices counts.
std::vector<double> UnpatternedDisplacements(std::size_t nodes) {
    std::mt19937 generator(20);
    std::uniform_real_distribution<double> share(-1, 1);
    std::vector<double> u(2 * nodes);
    for (double& value : u) value = 1e-4 * share(generator);
    return u;
}

double Largest(const double* values, std::size_t count) {
    double largest = 0;
    for (std::size_t k = 0; k < count; ++k) largest = std::max(largest, std::fabs(values[k]));
    return largest;
}

// Entry by entry within SameToRoundOff of the largest entry of `expected`.
void ExpectNear(const double* actual, const double* expected, std::size_t count, const char* what) {
    const double tolerance = SameToRoundOff * Largest(expected, count);
    ASSERT_GT(tolerance, 0) << what;
    for (std::size_t k = 0; k < count; ++k) ASSERT_NEAR(actual[k], expected[k], tolerance) << what << " entry " << k;
}

void ExpectNear(const Stress& actual, const Stress& expected, double scale, const char* what) {
    EXPECT_NEAR(actual.sx, expected.sx, SameToRoundOff * scale) << what;
    EXPECT_NEAR(actual.sy, expected.sy, SameToRoundOff * scale) << what;
    EXPECT_NEAR(actual.sxy, expected.sxy, SameToRoundOff * scale) << what;
}

double Size(const Stress& s) { return std::max({std::fabs(s.sx), std::fabs(s.sy), std::fabs(s.sxy)}); }

// The shared data's stresses, every point's, each as RecoveredStresses
// gives it.
struct Recovered {
    Stress atNodes[MaxElementNodes], atGaussPoints[4], centre;
};

template <int Nodes>
Recovered RecoverAll(const ShapeRecovery& recovery, const double* displacements) {
    const RecoveredStresses<Nodes, RecoveredPoints::NodesAndCentre> withCentre(recovery, displacements);
    const RecoveredStresses<Nodes, RecoveredPoints::NodesAndGaussPoints> withGauss(recovery, displacements);
    Recovered recovered;
    for (int i = 0; i < Nodes; ++i) {
        recovered.atNodes[i] = withCentre.AtNode(i);
        EXPECT_TRUE(SameBits(withGauss.AtNode(i).sx, recovered.atNodes[i].sx));
        EXPECT_TRUE(SameBits(withGauss.AtNode(i).sxy, recovered.atNodes[i].sxy));
    }
    for (int g = 0; g < 4; ++g) recovered.atGaussPoints[g] = withGauss.AtGaussPoint(g);
    recovered.centre = withCentre.Centre();
    return recovered;
}

Recovered RecoverFor(const ShapeRecovery& recovery, const double* displacements) {
    return recovery.nodes == 4 ? RecoverAll<4>(recovery, displacements) : RecoverAll<8>(recovery, displacements);
}

class SharedRecovery : public ::testing::TestWithParam<ElementFormulation> {};

TEST_P(SharedRecovery, IsEachElementsOwnDataToRoundOff) {
    const PlateMesh plate = OffsetMesh(GetParam());
    const Mesh& mesh = plate.mesh;
    const ElementRecoveries recoveries(mesh, Steel);
    ShapeRecovery scratch;
    for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
        SCOPED_TRACE(e);
        const ShapeRecovery& shared = recoveries.Of(e, scratch);
        EXPECT_NE(&shared, &scratch) << "every element of the mapped mesh takes the shared data";
        const ShapeRecovery own = RecoveryOf(mesh.formulation, GatherPoints(mesh, e), Steel);
        ASSERT_EQ(shared.nodes, own.nodes);
        ASSERT_EQ(shared.dofs, own.dofs);
        ExpectNear(shared.atNodes[0].data(), own.atNodes[0].data(), own.atNodes[0].size() * own.nodes, "at nodes");
        ExpectNear(shared.atGaussPoints[0].data(), own.atGaussPoints[0].data(), own.atGaussPoints[0].size() * 4,
                   "at Gauss points");
        ExpectNear(shared.centre.data(), own.centre.data(), own.centre.size(), "at the centre");
        ExpectNear(shared.gaussAreaScale, own.gaussAreaScale, 4, "area scale");
        for (int i = 0; i < own.nodes; ++i)
            ExpectNear(shared.shapeProducts[i], own.shapeProducts[i], own.nodes, "shape products");
    }
}

// The shared matrices, applied one by one or all in one pass, give
// NodalStresses' stresses, and their area scales AreaScale's, for each
// element's own nodes and displacements.
TEST_P(SharedRecovery, GivesTheStressesEachElementGives) {
    const PlateMesh plate = OffsetMesh(GetParam());
    const Mesh& mesh = plate.mesh;
    const std::vector<double> u = UnpatternedDisplacements(mesh.nodes.size());
    const ElementRecoveries recoveries(mesh, Steel);
    ShapeRecovery scratch;
    for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
        SCOPED_TRACE(e);
        const ShapeRecovery& shared = recoveries.Of(e, scratch);
        const ElementPoints points = GatherPoints(mesh, e);
        double ue[MaxElementDofs];
        GatherDisplacements(mesh, e, u, ue);
        const ElementNodalStresses expected = NodalStresses(mesh.formulation, points, Steel, ue);
        double scale = Size(expected.centre);
        for (int i = 0; i < shared.nodes; ++i) scale = std::max(scale, Size(expected.atNodes[i]));
        const Recovered recovered = RecoverFor(shared, ue);
        for (int i = 0; i < shared.nodes; ++i) {
            ExpectNear(recovered.atNodes[i], expected.atNodes[i], scale, "at a node");
            ExpectNear(StressFrom(shared.atNodes[i], shared.dofs, ue), expected.atNodes[i], scale, "at a node");
        }
        for (int g = 0; g < 4; ++g) {
            ExpectNear(recovered.atGaussPoints[g], expected.atGaussPoints[g], scale, "at a Gauss point");
            const Point at = expected.gaussPoints[g];
            const double area = AreaScale(mesh.shape, points, at.x, at.y);
            EXPECT_NEAR(shared.gaussAreaScale[g], area, SameToRoundOff * area);
        }
        ExpectNear(recovered.centre, expected.centre, scale, "at the centre");
    }
}

std::string FormulationName(const ::testing::TestParamInfo<ElementFormulation>& info) {
    static const char* const names[] = {"Bilinear", "IncompatibleModes", "Serendipity3x3", "Serendipity2x2"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Formulations, SharedRecovery, ::testing::ValuesIn(AllFormulations), FormulationName);

// Each element's recovery worked out from its own nodes, as the shared data
// stands for: the element stresses at the Gauss points extrapolated to the
// nodes and averaged there; the energy error by 3x3 Gauss points.
struct Reference {
    std::vector<Stress> nodal, centroid;
    EnergyError energy;
};

Reference ElementByElement(const Mesh& mesh, const std::vector<double>& u) {
    const int nodes = NodesPerElement(mesh.shape);
    Reference reference;
    reference.nodal.assign(mesh.nodes.size(), Stress{});
    reference.centroid.resize(mesh.ElementCount());
    std::vector<int> sharing(mesh.nodes.size(), 0);
    std::vector<ElementNodalStresses> own(mesh.ElementCount());
    for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
        double ue[MaxElementDofs];
        GatherDisplacements(mesh, e, u, ue);
        own[e] = NodalStresses(mesh.formulation, GatherPoints(mesh, e), Steel, ue);
        reference.centroid[e] = own[e].centre;
        for (int i = 0; i < nodes; ++i) {
            Stress& sum = reference.nodal[mesh.ElementNodes(e)[i]];
            sum.sx += own[e].atNodes[i].sx, sum.sy += own[e].atNodes[i].sy, sum.sxy += own[e].atNodes[i].sxy;
            ++sharing[mesh.ElementNodes(e)[i]];
        }
    }
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n)
        reference.nodal[n] = {reference.nodal[n].sx / sharing[n], reference.nodal[n].sy / sharing[n],
                              reference.nodal[n].sxy / sharing[n]};
    const double point = std::sqrt(0.6), weights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9}, at[3] = {-point, 0, point};
    for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
        const ElementPoints points = GatherPoints(mesh, e);
        for (int p = 0; p < 3; ++p) {
            for (int q = 0; q < 3; ++q) {
                double shape[MaxElementNodes];
                ShapeValues(mesh.shape, at[p], at[q], shape);
                Stress ds;
                for (int i = 0; i < nodes; ++i) {
                    const Stress& averaged = reference.nodal[mesh.ElementNodes(e)[i]];
                    ds.sx += shape[i] * (averaged.sx - own[e].atNodes[i].sx);
                    ds.sy += shape[i] * (averaged.sy - own[e].atNodes[i].sy);
                    ds.sxy += shape[i] * (averaged.sxy - own[e].atNodes[i].sxy);
                }
                reference.energy.errorEnergy += weights[p] * weights[q] * AreaScale(mesh.shape, points, at[p], at[q]) *
                                                StrainEnergyDensity(ds, Steel);
            }
        }
        for (int g = 0; g < 4; ++g)
            reference.energy.strainEnergy +=
                AreaScale(mesh.shape, points, own[e].gaussPoints[g].x, own[e].gaussPoints[g].y) *
                StrainEnergyDensity(own[e].atGaussPoints[g], Steel);
    }
    return reference;
}

// On the mapped mesh every element shares one set; with one inner node
// moved, the four elements round it take their own and the rest still share.
TEST(RecoveredFields, AreTheElementByElementFieldsOnMappedAndDistortedMeshes) {
    for (const ElementFormulation formulation : AllFormulations) {
        for (const bool distorted : {false, true}) {
            SCOPED_TRACE(static_cast<int>(formulation));
            SCOPED_TRACE(distorted);
            PlateMesh plate = OffsetMesh(formulation);
            Mesh& mesh = plate.mesh;
            if (distorted) {
                const int inner = mesh.ElementNodes(2 * 7 + 3)[2];  // corner 3 of element (3, 2)
                mesh.nodes[inner].x += 0.03, mesh.nodes[inner].y -= 0.02;
            }
            const std::vector<double> u = UnpatternedDisplacements(mesh.nodes.size());
            const StressField field = RecoverStresses(mesh, Steel, u);
            const EnergyError energy = EstimateEnergyError(mesh, Steel, u, field.nodal);
            const Reference reference = ElementByElement(mesh, u);
            double scale = 0;
            for (const Stress& s : reference.nodal) scale = std::max(scale, Size(s));
            ASSERT_EQ(field.nodal.size(), reference.nodal.size());
            ASSERT_EQ(field.centroid.size(), reference.centroid.size());
            for (std::size_t n = 0; n < field.nodal.size(); ++n)
                ExpectNear(field.nodal[n], reference.nodal[n], scale, "nodal");
            for (std::size_t e = 0; e < field.centroid.size(); ++e)
                ExpectNear(field.centroid[e], reference.centroid[e], scale, "centroid");
            EXPECT_GT(reference.energy.errorEnergy, 0);
            EXPECT_NEAR(energy.errorEnergy, reference.energy.errorEnergy,
                        SameToRoundOff * reference.energy.errorEnergy);
            EXPECT_NEAR(energy.strainEnergy, reference.energy.strainEnergy,
                        SameToRoundOff * reference.energy.strainEnergy);
        }
    }
}

bool SameStresses(const std::vector<Stress>& a, const std::vector<Stress>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t n = 0; n < a.size(); ++n)
        if (!SameBits(a[n].sx, b[n].sx) || !SameBits(a[n].sy, b[n].sy) || !SameBits(a[n].sxy, b[n].sxy)) return false;
    return true;
}

// The summary's largest values, each at the first node that has it.
void ExpectLargestOfEach(const PlateResults& results) {
    const std::vector<double>& u = results.solution.displacements;
    const std::vector<Stress>& nodal = results.stresses.nodal;
    std::size_t displacementAt = 0, syAt = 0, vonMisesAt = 0;
    for (std::size_t n = 1; n < nodal.size(); ++n) {
        if (std::hypot(u[2 * n], u[2 * n + 1]) > std::hypot(u[2 * displacementAt], u[2 * displacementAt + 1]))
            displacementAt = n;
        if (nodal[n].sy > nodal[syAt].sy) syAt = n;
        if (nodal[n].VonMises() > nodal[vonMisesAt].VonMises()) vonMisesAt = n;
    }
    EXPECT_EQ(results.largestDisplacementAt.node, static_cast<int>(displacementAt));
    EXPECT_EQ(results.largestDisplacement, std::hypot(u[2 * displacementAt], u[2 * displacementAt + 1]));
    EXPECT_EQ(results.largestSYAt.node, static_cast<int>(syAt));
    EXPECT_EQ(results.largestSY, nodal[syAt].sy);
    EXPECT_EQ(results.largestVonMisesAt.node, static_cast<int>(vonMisesAt));
    EXPECT_EQ(results.largestVonMises, nodal[vonMisesAt].VonMises());
    // And outside the held corners' zones.
    const CornerSingularities& singular = results.singularities;
    ASSERT_FALSE(singular.corners.empty());
    const auto away = [&](std::size_t n) {
        for (const SingularCorner& corner : singular.corners)
            if (std::hypot(results.plate.mesh.At(n).x - corner.at.at.x, results.plate.mesh.At(n).y - corner.at.at.y) <=
                singular.radius * (1 + SingularZoneRoundOff))
                return false;
        return true;
    };
    int syAwayAt = -1, vonMisesAwayAt = -1;
    for (std::size_t n = 0; n < nodal.size(); ++n) {
        if (!away(n)) continue;
        if (syAwayAt < 0 || nodal[n].sy > nodal[syAwayAt].sy) syAwayAt = static_cast<int>(n);
        if (vonMisesAwayAt < 0 || nodal[n].VonMises() > nodal[vonMisesAwayAt].VonMises())
            vonMisesAwayAt = static_cast<int>(n);
    }
    ASSERT_GE(vonMisesAwayAt, 0);
    EXPECT_EQ(singular.sy.at.node, syAwayAt);
    EXPECT_EQ(singular.sy.largest, nodal[syAwayAt].sy);
    EXPECT_EQ(singular.vonMises.at.node, vonMisesAwayAt);
    EXPECT_EQ(singular.vonMises.largest, nodal[vonMisesAwayAt].VonMises());
}

// The run's whole analysis of a plate off the origin, its elements not
// square, large enough that every pass after the solve works in many blocks
// (the summary's search for the largest values among them).
TEST(WholeAnalysis, SameBitsOnOneThreadAndOnMany) {
    for (const int elementType : {182, 42, 183, 82}) {
        SCOPED_TRACE(elementType);
        // 178 x 100 elements of 0.008989 x 0.009.
        const PlateModel model = PulledPlate(elementType, {2.5, -1.25, 1.6, 0.9}, 0.009);
        const auto analyse = [&](int threads) {
            const ThreadCount count(threads);
            return Analyse(model, MethodChoice::Multigrid);
        };
        const PlateResults one = analyse(1);
        const PlateResults many = analyse(ManyThreads());
        ASSERT_EQ(one.plate.grid.nx, 178);
        ASSERT_EQ(one.plate.grid.ny, 100);
        EXPECT_TRUE(SameStresses(one.stresses.nodal, many.stresses.nodal));
        EXPECT_TRUE(SameStresses(one.stresses.centroid, many.stresses.centroid));
        EXPECT_GT(one.energyError.errorEnergy, 0);
        EXPECT_TRUE(SameBits(one.energyError.errorEnergy, many.energyError.errorEnergy));
        EXPECT_TRUE(SameBits(one.energyError.strainEnergy, many.energyError.strainEnergy));
        EXPECT_TRUE(SameBits(one.check.residual, many.check.residual));
        EXPECT_TRUE(SameBits(one.check.residualLimit, many.check.residualLimit));
        EXPECT_TRUE(SameBits(one.check.load, many.check.load));
        EXPECT_TRUE(SameBits(one.check.imbalance, many.check.imbalance));
        EXPECT_TRUE(SameBits(one.check.imbalanceLimit, many.check.imbalanceLimit));
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_TRUE(SameBits(one.check.reactionSum[axis], many.check.reactionSum[axis]));
            EXPECT_TRUE(SameBits(one.check.appliedLoad[axis], many.check.appliedLoad[axis]));
        }
        ExpectLargestOfEach(one);
        ExpectLargestOfEach(many);
        EXPECT_TRUE(SameBits(one.largestDisplacement, many.largestDisplacement));
        EXPECT_TRUE(SameBits(one.largestSY, many.largestSY));
        EXPECT_TRUE(SameBits(one.largestVonMises, many.largestVonMises));
        EXPECT_EQ(one.largestVonMisesAt.node, many.largestVonMisesAt.node);
        EXPECT_TRUE(SameBits(one.singularities.vonMises.largest, many.singularities.vonMises.largest));
        EXPECT_TRUE(SameBits(one.singularities.sy.largest, many.singularities.sy.largest));
        EXPECT_EQ(one.singularities.vonMises.at.node, many.singularities.vonMises.at.node);
        EXPECT_EQ(one.singularities.vonMises.corner, many.singularities.vonMises.corner);
        ASSERT_EQ(one.loadedEdges.size(), 1u);
        ASSERT_EQ(many.loadedEdges.size(), 1u);
        EXPECT_TRUE(SameBits(one.loadedEdges[0].meanSY, many.loadedEdges[0].meanSY));
        EXPECT_TRUE(SameBits(one.loadedEdges[0].meanVonMises, many.loadedEdges[0].meanVonMises));
    }
}

// 200 x 100 elements of 0.007 x 0.005: more than one block of the decision.
PlateMesh LargeMesh(ElementFormulation formulation) {
    const Rectangle area{2.5, -1.25, 1.4, 0.5};
    PlateMesh plate = MapMesh(area, GridOver(area, 200, 100), ShapeOf(formulation));
    plate.mesh.formulation = formulation;
    return plate;
}

// The once-per-mesh decision takes a mapped mesh, and refuses one whose
// elements are not all translates of the first: one node of the last
// element moved (a corner or, in an eight-node mesh, a mid-side node), a
// column of nodes shifted so that two columns of rectangles differ in width,
// and a first element that is not a rectangle.
TEST(TranslatesOfFirst, TakesAMappedMeshAndRefusesAnyOther) {
    for (const ElementFormulation formulation : AllFormulations) {
        SCOPED_TRACE(static_cast<int>(formulation));
        const PlateMesh mapped = LargeMesh(formulation);
        EXPECT_TRUE(AllTranslatesOfFirst(mapped.mesh));
        const std::size_t last = mapped.mesh.ElementCount() - 1;
        const int nodesPerElement = NodesPerElement(mapped.mesh.shape);
        struct Change {
            const char* name;
            int element_node;  // of the last element; -1 for the column, -2 for the first element
        };
        std::vector<Change> changes = {
            {"a corner of the last element", 1}, {"a column", -1}, {"the first element", -2}};
        if (nodesPerElement == 8) changes.push_back({"a mid-side node of the last element", 5});
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            PlateMesh plate = mapped;
            Mesh& mesh = plate.mesh;
            const double size = 0.005;
            if (change.element_node >= 0) {
                mesh.nodes[mesh.ElementNodes(last)[change.element_node]].x += 1e-6 * size;
            } else if (change.element_node == -1) {
                const double columnX = mesh.nodes[mesh.ElementNodes(last)[0]].x;
                for (Point& node : mesh.nodes)
                    if (node.x == columnX) node.x += 0.1 * size;
            } else {
                mesh.nodes[mesh.ElementNodes(0)[2]].y += 0.1 * size;
            }
            EXPECT_FALSE(AllTranslatesOfFirst(mesh));
            MarkTranslates(mesh);
            EXPECT_FALSE(mesh.translatesOfFirst);
        }
    }
}

// A marked mapped mesh (its shared shape and its element rounds) gives the
// same bits as the same mesh asked element by element with its rounds
// worked out in each pass: the stresses, the energy error and the check.
TEST(TranslatesOfFirst, MarkedMeshGivesTheBitsOfTheElementByElementTest) {
    for (const ElementFormulation formulation : AllFormulations) {
        SCOPED_TRACE(static_cast<int>(formulation));
        PlateMesh asked = LargeMesh(formulation);
        PlateMesh marked = asked;
        MarkTranslates(marked.mesh);
        MarkElementRounds(marked.mesh);
        ASSERT_TRUE(marked.mesh.translatesOfFirst);
        ASSERT_FALSE(asked.mesh.translatesOfFirst);
        const std::vector<double> u = UnpatternedDisplacements(asked.mesh.nodes.size());
        const StressField fieldAsked = RecoverStresses(asked.mesh, Steel, u);
        const StressField fieldMarked = RecoverStresses(marked.mesh, Steel, u);
        EXPECT_TRUE(SameStresses(fieldAsked.nodal, fieldMarked.nodal));
        EXPECT_TRUE(SameStresses(fieldAsked.centroid, fieldMarked.centroid));
        const EnergyError energyAsked = EstimateEnergyError(asked.mesh, Steel, u, fieldAsked.nodal);
        const EnergyError energyMarked = EstimateEnergyError(marked.mesh, Steel, u, fieldMarked.nodal);
        EXPECT_TRUE(SameBits(energyAsked.errorEnergy, energyMarked.errorEnergy));
        EXPECT_TRUE(SameBits(energyAsked.strainEnergy, energyMarked.strainEnergy));
        const std::size_t dofs = u.size();
        std::vector<double> forces(dofs);
        for (std::size_t d = 0; d < dofs; ++d) forces[d] = 1e3 * u[(d * 7919) % dofs];
        std::vector<unsigned char> fixed(dofs, 0);
        fixed[0] = fixed[1] = 1;
        const StaticProblem problemAsked{asked.mesh, Steel, fixed, forces};
        const StaticProblem problemMarked{marked.mesh, Steel, fixed, forces};
        const SolutionCheck checkAsked = CheckSolution(problemAsked, u);
        const SolutionCheck checkMarked = CheckSolution(problemMarked, u);
        EXPECT_GT(checkAsked.residual, 0);
        EXPECT_TRUE(SameBits(checkAsked.residual, checkMarked.residual));
        EXPECT_TRUE(SameBits(checkAsked.residualLimit, checkMarked.residualLimit));
        EXPECT_TRUE(SameBits(checkAsked.reactionSum[0], checkMarked.reactionSum[0]));
        EXPECT_TRUE(SameBits(checkAsked.reactionSum[1], checkMarked.reactionSum[1]));
    }
}

}  // namespace
}  // namespace torlek::solver
