#pragma once
// What a solve of the static problem (static_problem.h) gives, its direct
// solution, the measure of a refinement step, edge pressures and reactions.

#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "elements/plane_stress.h"
#include "solve/static_problem.h"

namespace torlek::solver {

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
    // The direct solve only: how much the first refinement step changed the
    // answer, each component against its own largest value (ComponentShare);
    // what round-off had left in it. Then the steps with compensated
    // residuals taken after it, and the share the last step taken moved.
    double roundOffShare = 0;
    int compensatedSteps = 0;
    double refinedShare = 0;
};

// A displacement component smaller than this share of the largest
// displacement is judged against this share instead of its own largest
// value: a component that is zero in exact arithmetic (x on a plate pulled
// in y with nu = 0) holds round-off only.
constexpr double ComponentFloor = 1e-6;
// The direct solve's refinement stops when a step moves each component by
// at most this share of its own largest value.
constexpr double DirectRefinedShare = 1e-13;

// How far a correction moves the displacements: the largest over x and y of
// the component's largest change against its own largest value (at least
// ComponentFloor of the largest displacement). largest[c] and moved[c] are
// the largest |u| and |du| of component c; NaN if any is.
double ComponentShare(const double largest[2], const double moved[2]);
// The same over the free equations; component[i] is 0 for x, 1 for y.
double ComponentShare(const std::vector<unsigned char>& component, const Eigen::VectorXd& displacements,
                      const Eigen::VectorXd& correction);

// Forces for a uniform pressure on a chain of boundary edges, consistent with
// the element's shape functions. The edge nodes run along the boundary with
// the body on their left (counter-clockwise); a positive pressure pushes into
// the body. Four-node: consecutive pairs; eight-node: corner, mid-side,
// corner, so the chain has an odd number of nodes.
void AddEdgePressure(const Mesh& mesh, const std::vector<int>& edgeNodes, double pressure, std::vector<double>& forces);

// A restrained plate's factor whose pivots vanish in round-off.
struct SingularToRoundOff : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sparse Cholesky (Eigen's SimplicialLDLT) of the free degrees of freedom.
// Throws std::runtime_error if the factorisation fails (not restrained), and
// SingularToRoundOff if its pivots vanish in round-off.
StaticSolution SolveDirect(const StaticProblem& problem);

// K u at the held degrees of freedom minus the forces applied there: the
// reactions, zero elsewhere. Only elements touching a held node are visited.
std::vector<double> Reactions(const StaticProblem& problem, const std::vector<double>& displacements);

}  // namespace torlek::solver
