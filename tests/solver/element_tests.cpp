// The elements on their own: a patch of distorted elements under a uniform
// stress, held only against rigid-body motion, must give the exact solution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "plane_stress.h"
#include "static_solve.h"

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

class PatchTest : public ::testing::TestWithParam<ElementShape> {};

TEST_P(PatchTest, UniformStressIsReproducedExactly) {
    const Patch linear = DistortedLinearPatch();
    const Patch patch = GetParam() == ElementShape::Quad4 ? linear : QuadraticPatch(linear);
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
}

INSTANTIATE_TEST_SUITE_P(Shapes, PatchTest, ::testing::Values(ElementShape::Quad4, ElementShape::Quad8),
                         [](const auto& info) { return info.param == ElementShape::Quad4 ? "FourNode" : "EightNode"; });

TEST(ElementStiffness, IsSymmetricAndFreeUnderRigidMotion) {
    const Patch linear = DistortedLinearPatch();
    for (const Patch& patch : {linear, QuadraticPatch(linear)}) {
        const ElementPoints points = GatherPoints(patch.mesh, 4);
        const ElementMatrix k = ElementStiffness(patch.mesh.shape, points, Steel);
        const int dofs = 2 * NodesPerElement(patch.mesh.shape);
        const double size = k[0];
        for (int r = 0; r < dofs; ++r) {
            double translateX = 0, translateY = 0, rotate = 0;
            for (int c = 0; c < dofs; ++c) {
                EXPECT_NEAR(k[r * dofs + c], k[c * dofs + r], 1e-12 * size);
                const Point p = points[c / 2];
                translateX += c % 2 == 0 ? k[r * dofs + c] : 0;
                translateY += c % 2 == 1 ? k[r * dofs + c] : 0;
                rotate += k[r * dofs + c] * (c % 2 == 0 ? -p.y : p.x);
            }
            EXPECT_NEAR(translateX, 0, 1e-9 * size);
            EXPECT_NEAR(translateY, 0, 1e-9 * size);
            EXPECT_NEAR(rotate, 0, 1e-9 * size);
        }
    }
}

TEST(ElementStiffness, RefusesAnInvertedElement) {
    const ElementPoints clockwise = {Point{0, 0}, Point{0, 1}, Point{1, 1}, Point{1, 0}};
    EXPECT_THROW(ElementStiffness(ElementShape::Quad4, clockwise, Steel), std::runtime_error);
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

TEST(DirectSolve, RefusesAModelFreeToMove) {
    const Patch patch = DistortedLinearPatch();
    StaticProblem problem{patch.mesh, Steel, std::vector<unsigned char>(2 * patch.mesh.nodes.size(), 0),
                          std::vector<double>(2 * patch.mesh.nodes.size(), 0.0)};
    problem.fixed[0] = problem.fixed[1] = 1;  // one node: the patch can still turn about it
    AddEdgePressure(patch.mesh, patch.edges[2], 1e6, problem.forces);
    EXPECT_THROW(SolveDirect(problem), std::runtime_error);
}

}  // namespace
}  // namespace torlek::solver
