#pragma once
// How well a computed displacement field satisfies K u = f: the residual at
// the free degrees of freedom and the balance of the reactions against the
// applied load, each against a limit that follows from the arithmetic.

#include <array>
#include <vector>

#include "solve/static_problem.h"

namespace torlek::solver {

// A solution is accepted when |f - K u| at the free degrees of freedom is
// within this share of |f| (2-norms) beyond what round-off explains: the
// iterative solve stops well inside it, and a field off by 1e-6 of its size
// lies far outside it.
constexpr double ResidualTolerance = 1e-10;
// Round-off in forming and summing forces: machine epsilon times the sum of
// the magnitudes of the terms, times this factor for the length of each
// element's products and the growth in the factorisation.
constexpr double RoundOffFactor = 16;

struct SolutionCheck {
    std::array<double, 2> appliedLoad{};  // sum of the applied forces, N
    std::array<double, 2> reactionSum{};  // sum of the reactions, N
    double load = 0;                      // |f| at the free degrees of freedom, N
    double residual = 0;                  // |f - K u| at the free degrees of freedom, N
    double residualLimit = 0;             // N
    double imbalance = 0;                 // |applied load + reactions|, N
    double imbalanceLimit = 0;            // N
    bool reactionsFinite = true;          // every reaction K u - f where held

    bool ResidualAccepted() const { return residual <= residualLimit; }
    bool BalanceAccepted() const { return imbalance <= imbalanceLimit; }
    bool Accepted() const { return ResidualAccepted() && BalanceAccepted(); }
    // |f - K u| / |f|, and the limit on the same scale.
    double RelativeResidual() const { return load > 0 ? residual / load : residual; }
    double RelativeResidualLimit() const { return load > 0 ? residualLimit / load : residualLimit; }
    // |applied + reactions| / |applied|, and the limit on the same scale.
    double RelativeImbalance() const;
    double RelativeImbalanceLimit() const;
};

// Forms K u element by element (all of it, not only at the supports); equal
// elements, as a mapped mesh has, share one element matrix. NaN in u shows as
// NaN in the sums, never as accepted. Works on every core, and gives the
// same bits on any number of threads.
SolutionCheck CheckSolution(const StaticProblem& problem, const std::vector<double>& displacements);

// How the residual's sums are carried: in doubles, or in double-double
// (platform/compensated.h), so that the terms' cancellation loses nothing
// and the residual is as accurate as the stored stiffness allows; the
// refinement of an ill-conditioned grid needs it. The double-double
// residual forms each element's product as the sum of K_ij (u_j - u_i) over
// its other nodes: a translation gives no force whatever the round-off of
// the stored rows' sums.
enum class ResidualArithmetic { Double, Compensated };

// Per degree of freedom: f - K u where free, 0 where held.
std::vector<double> ResidualForces(const StaticProblem& problem, const std::vector<double>& displacements,
                                   ResidualArithmetic arithmetic = ResidualArithmetic::Double);

}  // namespace torlek::solver
