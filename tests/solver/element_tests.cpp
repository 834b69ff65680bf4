// The elements on their own: a patch of distorted elements under a uniform
// stress, held only against rigid-body motion, must give the exact solution
// in every formulation; and what sets the formulations apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Eigenvalues>

#include "results/energy_error.h"
#include "elements/plane_stress.h"
#include "mesh/plate_mesh.h"
#include "results/nodal_stresses.h"
#include "solve/static_solve.h"

namespace torlek::solver {
namespace {

constexpr double ExactTolerance = 1e-10;
constexpr int PatchSize = 3;  // elements along each side
const Material Steel{200e9, 0.3};

// A 3 x 3 patch of four-node elements over [0, 3] x [0, 2] with every node
// that may move moved: interior nodes anywhere, edge nodes along their edge.
struct Patch {
    Mesh mesh;
    std::vector<int> edges[4];  // bottom, right, top, left, counter-clockwise
};

Patch DistortedLinearPatch() {
    static const double shiftX[4][4] = {
        {0, 0.21, -0.13, 0}, {0, 0.17, -0.24, 0}, {0, -0.19, 0.12, 0}, {0, -0.11, 0.23, 0}};
    static const double shiftY[4][4] = {
        {0, 0, 0, 0}, {0.08, -0.15, 0.12, -0.07}, {-0.09, 0.14, -0.1, 0.06}, {0, 0, 0, 0}};
    Patch patch;
    const int side = PatchSize + 1;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            patch.mesh.nodes.push_back({i + shiftX[j][i], 2.0 * j / PatchSize + shiftY[j][i] / 2});
    for (int j = 0; j < PatchSize; ++j)
        for (int i = 0; i < PatchSize; ++i) {
            const int n = j * side + i;
            patch.mesh.connectivity.insert(patch.mesh.connectivity.end(), {n, n + 1, n + 1 + side, n + side});
        }
    for (int k = 0; k < side; ++k) {
        patch.edges[0].push_back(k);
        patch.edges[1].push_back(k * side + PatchSize);
        patch.edges[2].push_back(PatchSize * side + PatchSize - k);
        patch.edges[3].push_back((PatchSize - k) * side);
    }
    return patch;
}

// The same patch with a node added on every element edge: at the edge's
// middle on the boundary, off it inside, so interior edges curve.
Patch QuadraticPatch(const Patch& linear) {
    Patch patch;
    patch.mesh.shape = ElementShape::Quad8;
    patch.mesh.formulation = ElementFormulation::Serendipity3x3;
    patch.mesh.nodes = linear.mesh.nodes;
    std::map<std::pair<int, int>, int> midSides;
    const auto midSide = [&](int a, int b) {
        const auto key = std::minmax(a, b);
        const auto found = midSides.find(key);
        if (found != midSides.end()) return found->second;
        const Point p = linear.mesh.nodes[a], q = linear.mesh.nodes[b];
        Point middle{(p.x + q.x) / 2, (p.y + q.y) / 2};
        const bool boundary = (p.x == q.x && (p.x == 0 || p.x == PatchSize)) || (p.y == q.y && (p.y == 0 || p.y == 2));
        if (!boundary) middle.x += 0.03, middle.y -= 0.02;
        patch.mesh.nodes.push_back(middle);
        return midSides[key] = static_cast<int>(patch.mesh.nodes.size() - 1);
    };
    for (std::size_t e = 0; e < linear.mesh.ElementCount(); ++e) {
        const int* c = linear.mesh.ElementNodes(e);
        patch.mesh.connectivity.insert(patch.mesh.connectivity.end(),
                                       {c[0], c[1], c[2], c[3], midSide(c[0], c[1]), midSide(c[1], c[2]),
                                        midSide(c[2], c[3]), midSide(c[3], c[0])});
    }
    for (int edge = 0; edge < 4; ++edge) {
        const std::vector<int>& corners = linear.edges[edge];
        for (std::size_t k = 0; k < corners.size(); ++k) {
            if (k > 0) patch.edges[edge].push_back(midSide(corners[k - 1], corners[k]));
            patch.edges[edge].push_back(corners[k]);
        }
    }
    return patch;
}

const ElementFormulation AllFormulations[] = {ElementFormulation::Bilinear, ElementFormulation::IncompatibleModes,
                                              ElementFormulation::Serendipity3x3, ElementFormulation::Serendipity2x2};

std::string FormulationName(ElementFormulation formulation) {
    switch (formulation) {
        case ElementFormulation::Bilinear:
            return "Bilinear";
        case ElementFormulation::IncompatibleModes:
            return "IncompatibleModes";
        case ElementFormulation::Serendipity3x3:
            return "EightNode3x3";
        case ElementFormulation::Serendipity2x2:
            return "EightNode2x2";
    }
    return "Unknown";
}

// The distorted patch in the formulation's shape.
Patch PatchOf(ElementFormulation formulation) {
    const Patch linear = DistortedLinearPatch();
    Patch patch = ShapeOf(formulation) == ElementShape::Quad4 ? linear : QuadraticPatch(linear);
    patch.mesh.formulation = formulation;
    return patch;
}

class PatchTest : public ::testing::TestWithParam<ElementFormulation> {};

TEST_P(PatchTest, UniformStressIsReproducedExactly) {
    const Patch patch = PatchOf(GetParam());
    const Mesh& mesh = patch.mesh;
    const double sx = 3e6, sy = -5e6;  // a pull along x, a push along y

    StaticProblem problem{mesh, Steel, std::vector<unsigned char>(2 * mesh.nodes.size(), 0),
                          std::vector<double>(2 * mesh.nodes.size(), 0.0)};
    AddEdgePressure(mesh, patch.edges[0], -sy, problem.forces);
    AddEdgePressure(mesh, patch.edges[2], -sy, problem.forces);
    AddEdgePressure(mesh, patch.edges[1], -sx, problem.forces);
    AddEdgePressure(mesh, patch.edges[3], -sx, problem.forces);
    // Only rigid-body motion held: the bottom-left corner, and y at the bottom-right.
    const int origin = patch.edges[0].front(), right = patch.edges[0].back();
    problem.fixed[2 * origin] = problem.fixed[2 * origin + 1] = problem.fixed[2 * right + 1] = 1;

    const StaticSolution solution = SolveDirect(problem);
    const double ex = (sx - Steel.poissonRatio * sy) / Steel.youngsModulus;
    const double ey = (sy - Steel.poissonRatio * sx) / Steel.youngsModulus;
    const double scale = std::max(std::fabs(ex) * PatchSize, std::fabs(ey) * 2);
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
        EXPECT_NEAR(solution.displacements[2 * n], ex * mesh.nodes[n].x, ExactTolerance * scale) << "node " << n;
        EXPECT_NEAR(solution.displacements[2 * n + 1], ey * mesh.nodes[n].y, ExactTolerance * scale) << "node " << n;
    }

    const StressField stresses = RecoverStresses(mesh, Steel, solution.displacements);
    const double stressScale = ExactTolerance * std::fabs(sy);
    for (const auto* set : {&stresses.centroid, &stresses.nodal})
        for (const Stress& s : *set) {
            EXPECT_NEAR(s.sx, sx, stressScale);
            EXPECT_NEAR(s.sy, sy, stressScale);
            EXPECT_NEAR(s.sxy, 0, stressScale);
        }

    // A self-balanced load: the three held components carry nothing.
    const std::vector<double> reactions = Reactions(problem, solution.displacements);
    for (double r : reactions) EXPECT_NEAR(r, 0, ExactTolerance * std::fabs(sy));

    // Continuous stresses leave nothing for the energy error; the strain
    // energy is that of the uniform stress over the patch's 3 x 2.
    const EnergyError error = EstimateEnergyError(mesh, Steel, solution.displacements, stresses.nodal);
    const double strainEnergy = 0.5 * (sx * ex + sy * ey) * PatchSize * 2;
    EXPECT_NEAR(error.strainEnergy, strainEnergy, ExactTolerance * strainEnergy);
    EXPECT_LT(error.Percent(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Formulations, PatchTest, ::testing::ValuesIn(AllFormulations),
                         [](const auto& info) { return FormulationName(info.param); });

// One eight-node square over [-1, 1]^2 with u_x = x y^2, a shape of its own:
// the strain e_x = y^2 is 1/3 at every Gauss point, so the nodes get 1/3
// where the field itself is 1 at the corners and 0 mid-side at x = +-1;
// g_xy = 2 x y is bilinear and extrapolates exactly.
TEST(NodalStresses, EightNodeNodalStressesComeFromTheGaussPointsByExtrapolation) {
    const Material unit{1, 0};  // E = 1, nu = 0: sx = e_x, sxy = g_xy / 2
    ElementPoints points{};
    double displacements[MaxElementDofs] = {};
    for (int i = 0; i < 8; ++i) {
        points[i] = NodeNaturalCoordinates(ElementShape::Quad8, i);
        displacements[2 * i] = points[i].x * points[i].y * points[i].y;
    }
    const ElementNodalStresses stresses =
        NodalStresses(ElementFormulation::Serendipity2x2, points, unit, displacements);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(stresses.atNodes[i].sx, 1.0 / 3, ExactTolerance);
        const double corner = i < 4 ? points[i].x * points[i].y : 0;  // mid-sides: the mean of opposite signs
        EXPECT_NEAR(stresses.atNodes[i].sxy, corner, ExactTolerance);
        EXPECT_NEAR(stresses.atNodes[i].sy, 0, ExactTolerance);
    }
    EXPECT_NEAR(stresses.centre.sx, 0, ExactTolerance) << "the centre is the field's own value there";
}

// The stiffness of one distorted element of the patch.
struct OneElement {
    explicit OneElement(ElementFormulation f)
        : formulation(f),
          patch(PatchOf(f)),
          points(GatherPoints(patch.mesh, 4)),
          dofs(2 * NodesPerElement(ShapeOf(f))),
          k(ElementStiffness(f, points, Steel)) {}
    // Eigenvalues below this fraction of the largest count as zero.
    int ZeroEnergyModes() const {
        const Eigen::MatrixXd matrix =
            Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(k.data(), dofs,
                                                                                                     dofs);
        const Eigen::VectorXd values = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(matrix).eigenvalues();
        int zeros = 0;
        for (int i = 0; i < dofs; ++i) zeros += std::fabs(values[i]) < 1e-10 * values.maxCoeff();
        return zeros;
    }
    ElementFormulation formulation;
    Patch patch;
    ElementPoints points;
    int dofs;
    ElementMatrix k;
};

class FormulationStiffness : public ::testing::TestWithParam<ElementFormulation> {};

TEST_P(FormulationStiffness, IsSymmetricAndFreeUnderRigidMotionOnly) {
    const OneElement element(GetParam());
    const ElementMatrix& k = element.k;
    const int dofs = element.dofs;
    const double size = k[0];
    for (int r = 0; r < dofs; ++r) {
        double translateX = 0, translateY = 0, rotate = 0;
        for (int c = 0; c < dofs; ++c) {
            EXPECT_NEAR(k[r * dofs + c], k[c * dofs + r], 1e-12 * size);
            const Point p = element.points[c / 2];
            translateX += c % 2 == 0 ? k[r * dofs + c] : 0;
            translateY += c % 2 == 1 ? k[r * dofs + c] : 0;
            rotate += k[r * dofs + c] * (c % 2 == 0 ? -p.y : p.x);
        }
        EXPECT_NEAR(translateX, 0, 1e-9 * size);
        EXPECT_NEAR(translateY, 0, 1e-9 * size);
        EXPECT_NEAR(rotate, 0, 1e-9 * size);
    }
    // Eight nodes by 2x2 points leave one deformation without energy (it
    // cannot spread through a mesh); the others none.
    const int rigidMotions = 3;
    const int spurious = GetParam() == ElementFormulation::Serendipity2x2 ? 1 : 0;
    EXPECT_EQ(element.ZeroEnergyModes(), rigidMotions + spurious);
}

INSTANTIATE_TEST_SUITE_P(Formulations, FormulationStiffness, ::testing::ValuesIn(AllFormulations),
                         [](const auto& info) { return FormulationName(info.param); });

// Largest entry of a - b against the largest of b.
double RelativeDifference(const ElementMatrix& a, const ElementMatrix& b, int dofs) {
    double difference = 0, size = 0;
    for (int i = 0; i < dofs * dofs; ++i) {
        difference = std::max(difference, std::fabs(a[i] - b[i]));
        size = std::max(size, std::fabs(b[i]));
    }
    return difference / size;
}

TEST(ElementStiffness, EightNodeByTwoPointsIsNotByThree) {
    const OneElement reduced(ElementFormulation::Serendipity2x2), full(ElementFormulation::Serendipity3x3);
    EXPECT_GT(RelativeDifference(reduced.k, full.k, full.dofs), 1e-2);
    EXPECT_EQ(GaussPointsPerDirection(ElementFormulation::Serendipity2x2), 2);
    EXPECT_EQ(GaussPointsPerDirection(ElementFormulation::Serendipity3x3), 3);
}

TEST(ElementStiffness, RefusesAnInvertedElement) {
    const ElementPoints clockwise = {Point{0, 0}, Point{0, 1}, Point{1, 1}, Point{1, 0}};
    for (ElementFormulation f : {ElementFormulation::Bilinear, ElementFormulation::IncompatibleModes})
        EXPECT_THROW(ElementStiffness(f, clockwise, Steel), std::runtime_error) << FormulationName(f);
}

TEST(ElementStiffness, RefusesAFormulationOfAnotherShape) {
    Patch patch = DistortedLinearPatch();
    patch.mesh.formulation = ElementFormulation::Serendipity2x2;
    EXPECT_THROW(GatherPoints(patch.mesh, 0), std::runtime_error);
}

// A beam of rectangles, bent by a linear end traction sx = c y and held only
// against rigid-body motion. The exact solution, u = c x y / E and
// v = -c (x^2 + nu y^2) / (2 E), lies in the span of the incompatible modes
// on rectangles but not in the bilinear element's, which is too stiff.
struct PureBending {
    static constexpr double Length = 4, Height = 1, Curvature = 1e6;  // c, Pa per m
    explicit PureBending(ElementFormulation formulation)
        : plate(MapMesh({Length / 2, 0, Length, Height}, {4, 2}, ElementShape::Quad4)),
          problem{plate.mesh, Steel, std::vector<unsigned char>(2 * plate.mesh.nodes.size(), 0),
                  std::vector<double>(2 * plate.mesh.nodes.size(), 0.0)} {
        plate.mesh.formulation = formulation;
        AddLinearTraction(plate.lineNodes[1], 1);   // right end, outward normal +x
        AddLinearTraction(plate.lineNodes[3], -1);  // left end, outward normal -x
        const int bottomLeft = plate.lineNodes[0].front(), bottomRight = plate.lineNodes[0].back();
        problem.fixed[2 * bottomLeft] = problem.fixed[2 * bottomLeft + 1] = problem.fixed[2 * bottomRight + 1] = 1;
        solution = SolveDirect(problem);
    }
    // Consistent nodal forces of the traction normal * c * y along a chain of two-node edges.
    void AddLinearTraction(const std::vector<int>& nodes, double normal) {
        for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
            const double a = plate.mesh.nodes[nodes[k]].y, b = plate.mesh.nodes[nodes[k + 1]].y;
            const double length = std::fabs(b - a);
            problem.forces[2 * nodes[k]] += normal * Curvature * length * (2 * a + b) / 6;
            problem.forces[2 * nodes[k + 1]] += normal * Curvature * length * (a + 2 * b) / 6;
        }
    }
    // The exact field plus the rigid motion that holds the supports as the model does.
    Point Exact(Point p) const {
        const auto field = [](Point q) {
            return Point{Curvature * q.x * q.y / Steel.youngsModulus,
                         -Curvature * (q.x * q.x + Steel.poissonRatio * q.y * q.y) / (2 * Steel.youngsModulus)};
        };
        const Point left{0, -Height / 2}, right{Length, -Height / 2};
        const double turn = -(field(right).y - field(left).y) / Length;
        const double shiftY = -field(left).y, shiftX = turn * left.y - field(left).x;
        const Point u = field(p);
        return {u.x + shiftX - turn * p.y, u.y + shiftY + turn * p.x};
    }
    PlateMesh plate;
    StaticProblem problem;
    StaticSolution solution;
};

TEST(PureBending, IncompatibleModesAreExactOnRectangles) {
    const PureBending beam(ElementFormulation::IncompatibleModes);
    const Mesh& mesh = beam.plate.mesh;
    const double scale = std::fabs(beam.Exact({PureBending::Length, 0}).y);
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
        const Point exact = beam.Exact(mesh.At(n));
        EXPECT_NEAR(beam.solution.displacements[2 * n], exact.x, ExactTolerance * scale) << "node " << n;
        EXPECT_NEAR(beam.solution.displacements[2 * n + 1], exact.y, ExactTolerance * scale) << "node " << n;
    }
    const StressField stresses = RecoverStresses(mesh, Steel, beam.solution.displacements);
    const double stressScale = ExactTolerance * PureBending::Curvature * PureBending::Height;
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
        EXPECT_NEAR(stresses.nodal[n].sx, PureBending::Curvature * mesh.At(n).y, stressScale) << "node " << n;
        EXPECT_NEAR(stresses.nodal[n].sy, 0, stressScale) << "node " << n;
        EXPECT_NEAR(stresses.nodal[n].sxy, 0, stressScale) << "node " << n;
    }
}

TEST(PureBending, TheBilinearElementIsTooStiff) {
    const PureBending beam(ElementFormulation::Bilinear);
    const int tip = beam.plate.lineNodes[0].back();  // bottom right, held in y
    const int top = beam.plate.lineNodes[1].back();  // top right
    // The end's rotation relative to the held left end: the top corner's x movement.
    const double rotation = beam.solution.displacements[2 * top] - beam.solution.displacements[2 * tip];
    const double exact = beam.Exact(beam.plate.mesh.At(top)).x - beam.Exact(beam.plate.mesh.At(tip)).x;
    EXPECT_LT(rotation / exact, 0.8);
    EXPECT_GT(rotation / exact, 0);
}

TEST(EdgePressure, SplitsAsTheShapeFunctionsDo) {
    // One edge of length 2 along x (body above), pressure 3 pushing in: a
    // force of 6 upwards, half to each end, or 1/6, 4/6, 1/6.
    Mesh mesh;
    mesh.nodes = {{0, 0}, {1, 0}, {2, 0}};
    std::vector<double> forces(6, 0.0);
    AddEdgePressure(mesh, {0, 2}, 3, forces);
    EXPECT_DOUBLE_EQ(forces[1], 3);
    EXPECT_DOUBLE_EQ(forces[5], 3);
    EXPECT_DOUBLE_EQ(forces[0], 0);

    mesh.shape = ElementShape::Quad8;
    std::fill(forces.begin(), forces.end(), 0.0);
    AddEdgePressure(mesh, {0, 1, 2}, 3, forces);
    EXPECT_NEAR(forces[1], 1, 1e-14);
    EXPECT_NEAR(forces[3], 4, 1e-14);
    EXPECT_NEAR(forces[5], 1, 1e-14);
    EXPECT_THROW(AddEdgePressure(mesh, {0, 1}, 3, forces), std::runtime_error);
}

// The direct solve refuses a problem whose held degrees of freedom leave a
// rigid-body motion free, before its factor could blame round-off.
TEST(DirectSolve, RefusesAModelFreeToMove) {
    const Patch patch = DistortedLinearPatch();
    const std::size_t dofs = 2 * patch.mesh.nodes.size();
    using Held = std::vector<std::pair<int, int>>;  // node, direction (0 x, 1 y)
    const auto solve = [&](const Held& held) {
        StaticProblem problem{patch.mesh, Steel, std::vector<unsigned char>(dofs, 0), std::vector<double>(dofs, 0.0)};
        for (const auto& [node, direction] : held) problem.fixed[2 * node + direction] = 1;
        AddEdgePressure(patch.mesh, patch.edges[2], 1e6, problem.forces);
        return SolveDirect(problem);
    };
    // One node: the patch can still turn about it. x held along the bottom
    // and y along the left edge: it can still turn about their corner.
    Held turning;
    for (int node : patch.edges[0]) turning.push_back({node, 0});
    for (int node : patch.edges[3]) turning.push_back({node, 1});
    for (const Held& held : {Held{{0, 0}, {0, 1}}, turning}) {
        try {
            solve(held);
            ADD_FAILURE() << "solved with " << held.size() << " held";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("not restrained against rigid-body motion"), std::string::npos)
                << error.what();
        }
    }
    // x held along the left edge instead stops the turn.
    Held roller;
    for (int node : patch.edges[3]) roller.push_back({node, 0});
    for (int node : patch.edges[0]) roller.push_back({node, 1});
    EXPECT_NO_THROW(solve(roller));
}

}  // namespace
}  // namespace torlek::solver
