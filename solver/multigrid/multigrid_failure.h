#pragma once
// The one error type of the multigrid solve, thrown from every level of it
// and caught by the run, which may then fall back to the direct solve.

#include <stdexcept>
#include <string>

namespace torlek::solver {

// Every failure of the multigrid solve: its input refused, a rigid-body
// motion left free, a coarsest factor or an eigenvalue estimate that fails,
// conjugate gradients that break down or do not converge, an answer that
// does not satisfy the equations. what() is the cause alone ("conjugate
// gradients did not converge in 500 iterations"); Reported() is the failure
// as it reads on its own, "multigrid: " and the cause.
class MultigridFailure : public std::runtime_error {
  public:
    explicit MultigridFailure(const std::string& cause) : std::runtime_error(cause) {}
    std::string Reported() const { return "multigrid: " + std::string(what()); }
};

}  // namespace torlek::solver
