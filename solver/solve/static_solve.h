#pragma once
// The linear static problem K u = f with some degrees of freedom held at
// zero, its direct solution, and its reactions.

#include <string>
#include <vector>

#include "elements/plane_stress.h"

namespace torlek::solver {

struct StaticProblem {
    const Mesh& mesh;
    Material material;
    std::vector<unsigned char> fixed;  // per degree of freedom: 1 = held at zero
    std::vector<double> forces;        // per degree of freedom, N
};

enum class SolveMethod { Direct, Multigrid };

// What either solve gives: the direct solve here, the multigrid one in
// grid_multigrid.h.
struct StaticSolution {
    std::vector<double> displacements;  // per degree of freedom, m
    SolveMethod method = SolveMethod::Direct;
    std::string methodText;
    // The iterative solve only (0 for the direct one): conjugate-gradient
    // iterations, multigrid levels, and |f - K u| / |f| at the end.
    int iterations = 0;
    int levels = 0;
    double relativeResidual = 0;
    // The direct solve only: how much a refinement step changed the answer,
    // against its largest displacement; what round-off had left in it.
    double roundOffShare = 0;
};

// Forces for a uniform pressure on a chain of boundary edges, consistent with
// the element's shape functions. The edge nodes run along the boundary with
// the body on their left (counter-clockwise); a positive pressure pushes into
// the body. Four-node: consecutive pairs; eight-node: corner, mid-side,
// corner, so the chain has an odd number of nodes.
void AddEdgePressure(const Mesh& mesh, const std::vector<int>& edgeNodes, double pressure, std::vector<double>& forces);

// Sparse Cholesky (Eigen's SimplicialLDLT) of the free degrees of freedom.
// Throws std::runtime_error if the factorisation fails (not restrained).
StaticSolution SolveDirect(const StaticProblem& problem);

// K u at the held degrees of freedom minus the forces applied there: the
// reactions, zero elsewhere. Only elements touching a held node are visited.
std::vector<double> Reactions(const StaticProblem& problem, const std::vector<double>& displacements);

}  // namespace torlek::solver
