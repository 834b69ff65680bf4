#include "solve/assembled_system.h"

#include <cstddef>

#include "solve/element_stiffnesses.h"

namespace torlek::solver {

AssembledSystem AssembleSystem(const StaticProblem& problem) {
    const Mesh& mesh = problem.mesh;
    const std::size_t dofs = 2 * mesh.nodes.size();
    AssembledSystem system;
    system.equation.assign(dofs, -1);
    int freeCount = 0;
    for (std::size_t d = 0; d < dofs; ++d)
        if (!problem.fixed[d]) system.equation[d] = freeCount++;

    const int nodesPerElement = NodesPerElement(mesh.shape);
    const int elementDofs = 2 * nodesPerElement;
    const auto equationOf = [&](const int* nodes, int local) {
        return system.equation[2 * static_cast<std::size_t>(nodes[local / 2]) + local % 2];
    };

    // An upper bound of each row's entries: the free columns of every element
    // on it, counted once per element (shared nodes are counted again).
    Eigen::VectorXi rowBound = Eigen::VectorXi::Zero(freeCount);
    for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
        const int* nodes = mesh.ElementNodes(e);
        int freeColumns = 0;
        for (int c = 0; c < elementDofs; ++c) freeColumns += equationOf(nodes, c) >= 0;
        for (int r = 0; r < elementDofs; ++r) {
            const int row = equationOf(nodes, r);
            if (row >= 0) rowBound[row] += freeColumns;
        }
    }
    system.stiffness.resize(freeCount, freeCount);
    system.stiffness.reserve(rowBound);
    rowBound = Eigen::VectorXi();

    const ElementStiffnesses stiffnesses(mesh, problem.material);
    ElementMatrix scratch;
    for (std::size_t e = 0; e < mesh.ElementCount(); ++e) {
        const ElementMatrix& k = stiffnesses.Of(e, scratch);
        const int* nodes = mesh.ElementNodes(e);
        for (int r = 0; r < elementDofs; ++r) {
            const int row = equationOf(nodes, r);
            if (row < 0) continue;
            for (int c = 0; c < elementDofs; ++c) {
                const int column = equationOf(nodes, c);
                if (column < 0) continue;
                const int stored = system.stiffness.innerNonZeroPtr()[row];
                double& entry = system.stiffness.coeffRef(row, column);
                const double term = k[r * elementDofs + c];
                // An entry's first term is stored as it is: a new entry holds
                // +0, and +0 + -0 would lose the sign of a -0 term.
                entry = system.stiffness.innerNonZeroPtr()[row] > stored ? term : entry + term;
            }
        }
    }
    system.stiffness.makeCompressed();

    system.load.assign(static_cast<std::size_t>(freeCount), 0.0);
    for (std::size_t d = 0; d < dofs; ++d)
        if (system.equation[d] >= 0) system.load[system.equation[d]] = problem.forces[d];
    return system;
}

std::vector<double> SpreadToDofs(const AssembledSystem& system, const std::vector<double>& solution) {
    std::vector<double> displacements(system.equation.size(), 0.0);
    for (std::size_t d = 0; d < displacements.size(); ++d)
        if (system.equation[d] >= 0) displacements[d] = solution[system.equation[d]];
    return displacements;
}

}  // namespace torlek::solver
