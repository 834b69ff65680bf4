#include "solve/static_solve.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include "platform/compensated.h"
#include "solve/assembled_system.h"
#include "solve/element_stiffnesses.h"
#include "solve/solution_check.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace torlek::solver {
namespace {

// A pivot this small against the largest: the stiffness is singular to
// double precision.
constexpr double SingularPivotRatio = 1e-13;
// A first refinement step that moves a component by more than this share of
// its own largest value says the conditioning matters: the refinement goes
// on with residuals formed in double-double, until a step moves each
// component by at most DirectRefinedShare of its own, for at most this many
// steps.
constexpr double CompensatedRefinementThreshold = 1e-12;
constexpr int MaxCompensatedSteps = 12;
void AddPressureSegment(const Mesh& mesh, const int* nodes, int count, double pressure, DoubleDouble* forces) {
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
            AddTo(forces[2 * i], -(pressure * weights[g] * shape[i] * dy));
            AddTo(forces[2 * i + 1], pressure * weights[g] * shape[i] * dx);
        }
    }
}

}  // namespace

double ComponentShare(const std::vector<unsigned char>& component, const Eigen::VectorXd& displacements,
                      const Eigen::VectorXd& correction) {
    double largest[2] = {0, 0}, moved[2] = {0, 0};
    for (Eigen::Index i = 0; i < displacements.size(); ++i) {
        const int c = component[static_cast<std::size_t>(i)];
        largest[c] = std::max(largest[c], std::fabs(displacements[i]));
        moved[c] = std::max(moved[c], std::fabs(correction[i]));
    }
    return ComponentShare(largest, moved);
}

double ComponentShare(const double largest[2], const double moved[2]) {
    const double floor = ComponentFloor * std::max(largest[0], largest[1]);
    double share = 0;
    for (int c = 0; c < 2; ++c) {
        const double scale = std::max(largest[c], floor);
        const double part = scale > 0 ? moved[c] / scale : moved[c];
        if (std::isnan(part)) return part;
        share = std::max(share, part);
    }
    return share;
}

void AddEdgePressure(const Mesh& mesh, const std::vector<int>& edgeNodes, double pressure,
                     std::vector<double>& forces) {
    const int perSegment = mesh.shape == ElementShape::Quad4 ? 2 : 3;
    const std::size_t stride = static_cast<std::size_t>(perSegment - 1);
    if (edgeNodes.size() < static_cast<std::size_t>(perSegment) || (edgeNodes.size() - 1) % stride != 0)
        throw std::runtime_error("edge node chain does not fit the element's edges");
    // Each node's force summed in double-double and rounded once: the same
    // bits whichever way round the terms come, so a load mirror-symmetric in
    // exact arithmetic is so in the stored forces.
    std::vector<DoubleDouble> chain(2 * edgeNodes.size());
    for (std::size_t first = 0; first + stride < edgeNodes.size(); first += stride)
        AddPressureSegment(mesh, edgeNodes.data() + first, perSegment, pressure, chain.data() + 2 * first);
    for (std::size_t k = 0; k < edgeNodes.size(); ++k) {
        forces[2 * static_cast<std::size_t>(edgeNodes[k])] += chain[2 * k].Value();
        forces[2 * static_cast<std::size_t>(edgeNodes[k]) + 1] += chain[2 * k + 1].Value();
    }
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
    const std::size_t dofs = 2 * problem.mesh.nodes.size();
    AssembledSystem system = AssembleSystem(problem);
    const std::vector<int>& equation = system.equation;
    const auto freeCount = static_cast<Eigen::Index>(system.load.size());
    // Column-major, as the factor takes it; the rows are let go before the
    // factorisation.
    const Eigen::SparseMatrix<double> stiffness = system.stiffness;
    Eigen::SparseMatrix<double, Eigen::RowMajor, int>().swap(system.stiffness);

    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> factor(stiffness);
    if (factor.info() != Eigen::Success) throw std::runtime_error("the stiffness matrix could not be factorised");
    const Eigen::VectorXd pivots = factor.vectorD();
    // The plate is restrained, so a pivot this small is round-off.
    if (pivots.size() > 0 && !(pivots.minCoeff() > SingularPivotRatio * pivots.cwiseAbs().maxCoeff()))
        throw SingularToRoundOff(
            "the stiffness is singular to double precision although the plate is restrained: the grid is too "
            "ill-conditioned (a strip this slender, this finely meshed); a coarser mesh or a less slender plate is "
            "better conditioned");

    const Eigen::Map<const Eigen::VectorXd> load(system.load.data(), freeCount);
    Eigen::VectorXd freeDisplacements = factor.solve(load);
    std::vector<unsigned char> component(static_cast<std::size_t>(freeCount));
    for (std::size_t d = 0; d < dofs; ++d)
        if (equation[d] >= 0) component[static_cast<std::size_t>(equation[d])] = static_cast<unsigned char>(d % 2);
    const auto share = [&](const Eigen::VectorXd& correction) {
        return ComponentShare(component, freeDisplacements, correction);
    };
    // One step of refinement with the same factor: the correction is what
    // round-off left in the answer, and is added to it.
    Eigen::VectorXd correction = factor.solve(load - stiffness * freeDisplacements);
    StaticSolution solution;
    solution.roundOffShare = share(correction);
    freeDisplacements += correction;
    solution.refinedShare = solution.roundOffShare;
    // Where that step found more than round-off of a well-conditioned grid,
    // the residual's own round-off limits the answer: the steps go on with
    // compensated residuals while they shrink the correction.
    if (solution.roundOffShare > CompensatedRefinementThreshold) {
        std::vector<double> full(dofs, 0.0);
        while (solution.compensatedSteps < MaxCompensatedSteps && solution.refinedShare > DirectRefinedShare) {
            for (std::size_t d = 0; d < dofs; ++d)
                if (equation[d] >= 0) full[d] = freeDisplacements[equation[d]];
            const std::vector<double> residual = ResidualForces(problem, full, ResidualArithmetic::Compensated);
            Eigen::VectorXd freeResidual(freeCount);
            for (std::size_t d = 0; d < dofs; ++d)
                if (equation[d] >= 0) freeResidual[equation[d]] = residual[d];
            correction = factor.solve(freeResidual);
            const double moved = share(correction);
            // Round-off of the factor's solve: nothing left to gain. The
            // first compensated step is taken whatever its size: the plain
            // step before it measured against a residual of round-off.
            if (solution.compensatedSteps > 0 && !(moved < solution.refinedShare)) break;
            freeDisplacements += correction;
            solution.refinedShare = moved;
            ++solution.compensatedSteps;
        }
    }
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
    const ElementStiffnesses stiffnesses(mesh, problem.material);
    ElementMatrix scratch;
    for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
        const int* nodes = mesh.ElementNodes(e);
        if (std::none_of(nodes, nodes + nodesPerElement, [&](int n) { return heldNode[n]; })) continue;
        const ElementMatrix& k = stiffnesses.Of(e, scratch);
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
