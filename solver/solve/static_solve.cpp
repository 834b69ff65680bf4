#include "solve/static_solve.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace torlek::solver {
namespace {

// A pivot this small against the largest: the stiffness is singular to
// double precision.
constexpr double SingularPivotRatio = 1e-13;

void AddPressureSegment(const Mesh& mesh, const int* nodes, int count, double pressure, std::vector<double>& forces) {
    // Three Gauss points along the edge integrate the quadratic edge exactly.
    static const double points[3] = {-std::sqrt(0.6), 0, std::sqrt(0.6)};
    static const double weights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
    for (int g = 0; g < 3; ++g) {
        const double s = points[g];
        double shape[3], slope[3];
        if (count == 2) {
            shape[0] = (1 - s) / 2, shape[1] = (1 + s) / 2;
            slope[0] = -0.5, slope[1] = 0.5;
        } else {
            shape[0] = s * (s - 1) / 2, shape[1] = 1 - s * s, shape[2] = s * (s + 1) / 2;
            slope[0] = s - 0.5, slope[1] = -2 * s, slope[2] = s + 0.5;
        }
        double dx = 0, dy = 0;
        for (int i = 0; i < count; ++i) {
            dx += slope[i] * mesh.nodes[nodes[i]].x;
            dy += slope[i] * mesh.nodes[nodes[i]].y;
        }
        // Outward normal (dy, -dx) times the length element; the pressure acts against it.
        for (int i = 0; i < count; ++i) {
            forces[2 * nodes[i]] -= pressure * weights[g] * shape[i] * dy;
            forces[2 * nodes[i] + 1] += pressure * weights[g] * shape[i] * dx;
        }
    }
}

}  // namespace

void AddEdgePressure(const Mesh& mesh, const std::vector<int>& edgeNodes, double pressure,
                     std::vector<double>& forces) {
    const int perSegment = mesh.shape == ElementShape::Quad4 ? 2 : 3;
    const std::size_t stride = static_cast<std::size_t>(perSegment - 1);
    if (edgeNodes.size() < static_cast<std::size_t>(perSegment) || (edgeNodes.size() - 1) % stride != 0)
        throw std::runtime_error("edge node chain does not fit the element's edges");
    for (std::size_t first = 0; first + stride < edgeNodes.size(); first += stride)
        AddPressureSegment(mesh, edgeNodes.data() + first, perSegment, pressure, forces);
}

// Whether the held degrees of freedom stop every rigid-body motion
// u = (a - t y, b + t x): some x and some y held, and a rotation stopped by
// two held x at different heights or two held y at different abscissae.
bool HoldsRigidBodyMotion(const StaticProblem& problem) {
    const std::vector<Point>& nodes = problem.mesh.nodes;
    const Point* heldX = nullptr;
    const Point* heldY = nullptr;
    bool rotationHeld = false;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (problem.fixed[2 * n]) {
            if (heldX && heldX->y != nodes[n].y) rotationHeld = true;
            heldX = &nodes[n];
        }
        if (problem.fixed[2 * n + 1]) {
            if (heldY && heldY->x != nodes[n].x) rotationHeld = true;
            heldY = &nodes[n];
        }
    }
    return heldX && heldY && rotationHeld;
}

StaticSolution SolveDirect(const StaticProblem& problem) {
    if (!HoldsRigidBodyMotion(problem))
        throw std::runtime_error("the model is not restrained against rigid-body motion");
    const Mesh& mesh = problem.mesh;
    const std::size_t dofs = 2 * mesh.nodes.size();
    std::vector<int> equation(dofs, -1);
    int freeCount = 0;
    for (std::size_t d = 0; d < dofs; ++d)
        if (!problem.fixed[d]) equation[d] = freeCount++;

    const int nodesPerElement = NodesPerElement(mesh.shape);
    const int elementDofs = 2 * nodesPerElement;
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(mesh.ElementCount() * elementDofs * elementDofs);
    for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
        const ElementMatrix k = ElementStiffness(mesh.formulation, GatherPoints(mesh, e), problem.material);
        const int* nodes = mesh.ElementNodes(e);
        for (int r = 0; r < elementDofs; ++r) {
            const int row = equation[2 * nodes[r / 2] + r % 2];
            if (row < 0) continue;
            for (int c = 0; c < elementDofs; ++c) {
                const int column = equation[2 * nodes[c / 2] + c % 2];
                if (column >= 0) entries.emplace_back(row, column, k[r * elementDofs + c]);
            }
        }
    }
    Eigen::SparseMatrix<double> stiffness(freeCount, freeCount);
    stiffness.setFromTriplets(entries.begin(), entries.end());
    entries.clear();
    entries.shrink_to_fit();

    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> factor(stiffness);
    if (factor.info() != Eigen::Success) throw std::runtime_error("the stiffness matrix could not be factorised");
    const Eigen::VectorXd pivots = factor.vectorD();
    // The plate is restrained, so a pivot this small is round-off.
    if (pivots.size() > 0 && !(pivots.minCoeff() > SingularPivotRatio * pivots.cwiseAbs().maxCoeff()))
        throw std::runtime_error(
            "the stiffness is singular to double precision although the plate is restrained: the grid is too "
            "ill-conditioned (a strip this slender, this finely meshed); a coarser mesh or a less slender plate is "
            "better conditioned");

    Eigen::VectorXd load(freeCount);
    for (std::size_t d = 0; d < dofs; ++d)
        if (equation[d] >= 0) load[equation[d]] = problem.forces[d];
    Eigen::VectorXd freeDisplacements = factor.solve(load);
    // One step of refinement with the same factor: the correction is what
    // round-off left in the answer, and is added to it.
    const Eigen::VectorXd correction = factor.solve(load - stiffness * freeDisplacements);
    const double largest = freeDisplacements.size() > 0 ? freeDisplacements.cwiseAbs().maxCoeff() : 0;

    StaticSolution solution;
    solution.roundOffShare = largest > 0 ? correction.cwiseAbs().maxCoeff() / largest : 0;
    freeDisplacements += correction;
    solution.displacements.assign(dofs, 0.0);
    for (std::size_t d = 0; d < dofs; ++d)
        if (equation[d] >= 0) solution.displacements[d] = freeDisplacements[equation[d]];
    solution.method = SolveMethod::Direct;
    solution.methodText = "sparse direct (Eigen SimplicialLDLT, AMD ordering)";
    return solution;
}

std::vector<double> Reactions(const StaticProblem& problem, const std::vector<double>& displacements) {
    const Mesh& mesh = problem.mesh;
    std::vector<double> reactions(2 * mesh.nodes.size(), 0.0);
    std::vector<unsigned char> heldNode(mesh.nodes.size(), 0);
    for (std::size_t n = 0; n < mesh.nodes.size(); ++n) heldNode[n] = problem.fixed[2 * n] || problem.fixed[2 * n + 1];

    const int nodesPerElement = NodesPerElement(mesh.shape);
    const int elementDofs = 2 * nodesPerElement;
    for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
        const int* nodes = mesh.ElementNodes(e);
        if (std::none_of(nodes, nodes + nodesPerElement, [&](int n) { return heldNode[n]; })) continue;
        const ElementMatrix k = ElementStiffness(mesh.formulation, GatherPoints(mesh, e), problem.material);
        for (int r = 0; r < elementDofs; ++r) {
            const std::size_t row = 2 * static_cast<std::size_t>(nodes[r / 2]) + r % 2;
            if (!problem.fixed[row]) continue;
            double sum = 0;
            for (int c = 0; c < elementDofs; ++c)
                sum += k[r * elementDofs + c] * displacements[2 * static_cast<std::size_t>(nodes[c / 2]) + c % 2];
            reactions[row] += sum;
        }
    }
    for (std::size_t d = 0; d < reactions.size(); ++d)
        if (problem.fixed[d]) reactions[d] -= problem.forces[d];
    return reactions;
}

}  // namespace torlek::solver
