#include "solve/solution_check.h"

#include "mesh/element_rounds.h"
#include "platform/compensated.h"
#include "platform/first_touch.h"
#include "platform/parallel_for.h"
#include "solve/element_stiffnesses.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace torlek::solver {
namespace {

constexpr double Epsilon = std::numeric_limits<double>::epsilon();
// Degrees of freedom per block of the sums.
constexpr std::int64_t SumBlockDofs = 16384;

double AppliedMagnitude(const std::array<double, 2>& force) { return std::hypot(force[0], force[1]); }

// values[0, count) = 0 on every core, which also maps fresh pages on every core.
std::unique_ptr<double[]> ClearedValues(std::size_t count) {
    std::unique_ptr<double[]> values(new double[count]);
    ZeroOnEveryCore(values.get(), count * sizeof(double));
    return values;
}

// body(row, k, nodes, r) for row r of every element's stiffness (k its
// entries, row the degree of freedom it adds into), the elements in the
// element rounds' order: the sums into a row add in the same order on any
// number of threads.
template <typename Body>
void ForEachElementRow(const StaticProblem& problem, Body body) {
    const Mesh& mesh = problem.mesh;
    const int elementDofs = 2 * NodesPerElement(mesh.shape);
    const ElementStiffnesses stiffnesses(mesh, problem.material);
    ElementRounds(mesh).ForEach([&](std::size_t first, std::size_t last) {
        ElementMatrix scratch;
        for (std::size_t e = first; e < last; ++e) {
            const ElementMatrix& k = stiffnesses.Of(e, scratch);
            const int* nodes = mesh.ElementNodes(e);
            for (int r = 0; r < elementDofs; ++r)
                body(2 * static_cast<std::size_t>(nodes[r / 2]) + r % 2, k.data() + r * elementDofs, nodes, r);
        }
    });
}

// K u formed element by element, and beside it (if asked for) the sum of
// the magnitudes of its terms. Equal elements, as a mapped mesh has, share
// one element matrix.
struct InternalForces {
    std::unique_ptr<double[]> forces, magnitudes;
};

// Adds K u of elements [first, last) into forces (and the magnitudes of its
// terms into magnitudes, if given): each element's displacements gathered
// once, each row's terms summed in column order.
template <int Nodes>
void AddElementForces(const Mesh& mesh, const ElementStiffnesses& stiffnesses, const double* displacements,
                      double* forces, double* magnitudes, std::size_t first, std::size_t last) {
    constexpr int Dofs = 2 * Nodes;
    ElementMatrix scratch;
    for (std::size_t e = first; e < last; ++e) {
        const double* k = stiffnesses.Of(e, scratch).data();
        const int* nodes = mesh.ElementNodes(e);
        double u[Dofs];
        for (int c = 0; c < Dofs; ++c) u[c] = displacements[2 * static_cast<std::size_t>(nodes[c / 2]) + c % 2];
        for (int r = 0; r < Dofs; ++r) {
            double sum = 0, size = 0;
            for (int c = 0; c < Dofs; ++c) {
                const double term = k[r * Dofs + c] * u[c];
                sum += term, size += std::fabs(term);
            }
            const std::size_t row = 2 * static_cast<std::size_t>(nodes[r / 2]) + r % 2;
            forces[row] += sum;
            if (magnitudes) magnitudes[row] += size;
        }
    }
}

InternalForces FormInternalForces(const StaticProblem& problem, const std::vector<double>& displacements,
                                  bool withMagnitudes) {
    const Mesh& mesh = problem.mesh;
    const std::size_t dofs = 2 * mesh.nodes.size();
    InternalForces internal{ClearedValues(dofs), withMagnitudes ? ClearedValues(dofs) : nullptr};
    const ElementStiffnesses stiffnesses(mesh, problem.material);
    const auto add = mesh.shape == ElementShape::Quad4 ? AddElementForces<4> : AddElementForces<8>;
    ElementRounds(mesh).ForEach([&](std::size_t first, std::size_t last) {
        add(mesh, stiffnesses, displacements.data(), internal.forces.get(), internal.magnitudes.get(), first, last);
    });
    return internal;
}

}  // namespace

double SolutionCheck::RelativeImbalance() const {
    const double applied = AppliedMagnitude(appliedLoad);
    return applied > 0 ? imbalance / applied : imbalance;
}

double SolutionCheck::RelativeImbalanceLimit() const {
    const double applied = AppliedMagnitude(appliedLoad);
    return applied > 0 ? imbalanceLimit / applied : imbalanceLimit;
}

SolutionCheck CheckSolution(const StaticProblem& problem, const std::vector<double>& displacements) {
    const std::size_t dofs = 2 * problem.mesh.nodes.size();
    const InternalForces internal = FormInternalForces(problem, displacements, true);
    const double* ku = internal.forces.get();
    const double* magnitude = internal.magnitudes.get();
    // Sums over fixed blocks of degrees of freedom, added in block order.
    struct Sums {
        std::array<double, 2> applied{}, reaction{};
        double forceMagnitudes = 0, allMagnitudes = 0;
        double loadSquares = 0, residualSquares = 0, freeMagnitudeSquares = 0;
        bool reactionsFinite = true;
    };
    const std::vector<Sums> blocks =
        ParallelParts(static_cast<std::int64_t>(dofs), SumBlockDofs, [&](std::int64_t first, std::int64_t last) {
            Sums sums;
            for (auto d = static_cast<std::size_t>(first); d < static_cast<std::size_t>(last); ++d) {
                const double f = problem.forces[d];
                sums.applied[d % 2] += f;
                sums.forceMagnitudes += std::fabs(f);
                sums.allMagnitudes += magnitude[d] + std::fabs(f);
                if (problem.fixed[d]) {
                    const double reaction = ku[d] - f;
                    sums.reaction[d % 2] += reaction;
                    sums.reactionsFinite = sums.reactionsFinite && std::isfinite(reaction);
                } else {
                    const double r = f - ku[d];
                    sums.loadSquares += f * f, sums.residualSquares += r * r;
                    sums.freeMagnitudeSquares += (magnitude[d] + std::fabs(f)) * (magnitude[d] + std::fabs(f));
                }
            }
            return sums;
        });
    Sums total;
    for (const Sums& sums : blocks) {
        for (int axis = 0; axis < 2; ++axis) {
            total.applied[axis] += sums.applied[axis];
            total.reaction[axis] += sums.reaction[axis];
        }
        total.forceMagnitudes += sums.forceMagnitudes;
        total.allMagnitudes += sums.allMagnitudes;
        total.loadSquares += sums.loadSquares;
        total.residualSquares += sums.residualSquares;
        total.freeMagnitudeSquares += sums.freeMagnitudeSquares;
        total.reactionsFinite = total.reactionsFinite && sums.reactionsFinite;
    }
    SolutionCheck check;
    check.appliedLoad = total.applied;
    check.reactionSum = total.reaction;
    check.reactionsFinite = total.reactionsFinite;
    check.load = std::sqrt(total.loadSquares);
    check.residual = std::sqrt(total.residualSquares);
    check.residualLimit =
        ResidualTolerance * check.load + RoundOffFactor * Epsilon * std::sqrt(total.freeMagnitudeSquares);
    check.imbalance =
        std::hypot(check.appliedLoad[0] + check.reactionSum[0], check.appliedLoad[1] + check.reactionSum[1]);
    check.imbalanceLimit = ResidualTolerance * total.forceMagnitudes + RoundOffFactor * Epsilon * total.allMagnitudes;
    return check;
}

namespace {

// f - K u with every product and sum carried in double-double: K u is
// formed element by element in the element rounds' order (the same bits on
// any number of threads), then f less it rounded once.
std::vector<double> CompensatedResidualForces(const StaticProblem& problem, const std::vector<double>& displacements) {
    const Mesh& mesh = problem.mesh;
    const std::size_t dofs = 2 * mesh.nodes.size();
    std::unique_ptr<DoubleDouble[]> internal(new DoubleDouble[dofs]);
    ParallelFor(static_cast<std::int64_t>(dofs), SumBlockDofs, [&](std::int64_t first, std::int64_t last) {
        std::fill(internal.get() + first, internal.get() + last, DoubleDouble{});
    });
    const int elementDofs = 2 * NodesPerElement(mesh.shape);
    ForEachElementRow(problem, [&](std::size_t row, const double* k, const int* nodes, int r) {
        const double* own = displacements.data() + 2 * static_cast<std::size_t>(nodes[r / 2]);
        DoubleDouble sum;
        for (int c = 0; c < elementDofs; ++c) {
            if (c / 2 == r / 2) continue;
            // u_j - u_i exactly, as difference + error.
            double difference, error;
            TwoSum(displacements[2 * static_cast<std::size_t>(nodes[c / 2]) + c % 2], -own[c % 2], difference, error);
            AddProduct(sum, k[c], difference);
            AddTo(sum, k[c] * error);
        }
        AddTo(internal[row], sum);
    });
    std::vector<double> residual(dofs);
    ParallelFor(static_cast<std::int64_t>(dofs), SumBlockDofs, [&](std::int64_t first, std::int64_t last) {
        for (auto d = static_cast<std::size_t>(first); d < static_cast<std::size_t>(last); ++d) {
            DoubleDouble r{problem.forces[d], 0};
            AddTo(r, DoubleDouble{-internal[d].hi, -internal[d].lo});
            residual[d] = problem.fixed[d] ? 0.0 : r.Value();
        }
    });
    return residual;
}

}  // namespace

std::vector<double> ResidualForces(const StaticProblem& problem, const std::vector<double>& displacements,
                                   ResidualArithmetic arithmetic) {
    if (arithmetic == ResidualArithmetic::Compensated) return CompensatedResidualForces(problem, displacements);
    const InternalForces internal = FormInternalForces(problem, displacements, false);
    std::vector<double> residual(problem.forces.size());
    for (std::size_t d = 0; d < residual.size(); ++d)
        residual[d] = problem.fixed[d] ? 0.0 : problem.forces[d] - internal.forces[d];
    return residual;
}

}  // namespace torlek::solver
