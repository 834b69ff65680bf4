// What follows the solve is worked on every core too: the solution check,
// the residual forces, the nodal stresses and the energy error come out the
// same to the bit on one thread and on many. A plate runs on as many threads
// as its work pays for, within the count requested.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "results/energy_error.h"
#include "pulled_plate.h"
#include "solve/solution_check.h"
#include "results/nodal_stresses.h"
#include "solve/static_problem.h"
#include "thread_count.h"

namespace torlek::solver {
namespace {

struct AfterTheSolve {
    SolutionCheck check;
    std::vector<double> residualForces;
    StressField stresses;
    EnergyError energyError;
};

AfterTheSolve WorkOut(const StaticProblem& problem, const std::vector<double>& displacements, int threads) {
    const ThreadCount count(threads);
    AfterTheSolve after;
    after.check = CheckSolution(problem, displacements);
    after.residualForces = ResidualForces(problem, displacements);
    after.stresses = RecoverStresses(problem.mesh, problem.material, displacements);
    after.energyError = EstimateEnergyError(problem.mesh, problem.material, displacements, after.stresses.nodal);
    return after;
}

bool SameStresses(const std::vector<Stress>& a, const std::vector<Stress>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t n = 0; n < a.size(); ++n)
        if (!SameBits(a[n].sx, b[n].sx) || !SameBits(a[n].sy, b[n].sy) || !SameBits(a[n].sxy, b[n].sxy)) return false;
    return true;
}

// Each stored equivalent is its stress's own, bit for bit.
bool EquivalentsFollowStresses(const StressField& field) {
    const auto follow = [](const std::vector<Stress>& stresses, const std::vector<double>& vonMises) {
        if (stresses.size() != vonMises.size()) return false;
        for (std::size_t k = 0; k < stresses.size(); ++k)
            if (!SameBits(vonMises[k], stresses[k].VonMises())) return false;
        return true;
    };
    return follow(field.nodal, field.nodalVonMises) && follow(field.centroid, field.centroidVonMises);
}

TEST(AfterTheSolve, SameBitsOnOneThreadAndOnMany) {
    for (int elementType : {182, 183}) {
        SCOPED_TRACE(elementType);
        const PlateModel model = PulledPlate(elementType, {0, 0, 2, 1}, elementType == 182 ? 0.01 : 0.02);
        const PlateResults results = Analyse(model, MethodChoice::Automatic);
        StaticProblem problem{results.plate.mesh, results.material, {}, {}};
        problem.fixed.assign(2 * results.plate.mesh.nodes.size(), 0);
        problem.forces.assign(2 * results.plate.mesh.nodes.size(), 0.0);
        for (int line = 0; line < RectangleLineCount; ++line) ApplyLineCondition(model, results.plate, line, problem);

        const AfterTheSolve one = WorkOut(problem, results.solution.displacements, 1);
        const AfterTheSolve many = WorkOut(problem, results.solution.displacements, ManyThreads());
        EXPECT_TRUE(one.check.Accepted());
        EXPECT_TRUE(SameBits(one.check.residual, many.check.residual));
        EXPECT_TRUE(SameBits(one.check.residualLimit, many.check.residualLimit));
        EXPECT_TRUE(SameBits(one.check.imbalance, many.check.imbalance));
        EXPECT_TRUE(SameBits(one.check.imbalanceLimit, many.check.imbalanceLimit));
        for (int axis = 0; axis < 2; ++axis)
            EXPECT_TRUE(SameBits(one.check.reactionSum[axis], many.check.reactionSum[axis]));
        ASSERT_EQ(one.residualForces.size(), many.residualForces.size());
        std::size_t differing = 0;
        for (std::size_t d = 0; d < one.residualForces.size(); ++d)
            if (!SameBits(one.residualForces[d], many.residualForces[d])) ++differing;
        EXPECT_EQ(differing, 0u);
        EXPECT_TRUE(SameStresses(one.stresses.nodal, many.stresses.nodal));
        EXPECT_TRUE(SameStresses(one.stresses.centroid, many.stresses.centroid));
        EXPECT_TRUE(EquivalentsFollowStresses(one.stresses));
        EXPECT_TRUE(EquivalentsFollowStresses(many.stresses));
        EXPECT_GT(one.energyError.errorEnergy, 0);
        EXPECT_TRUE(SameBits(one.energyError.errorEnergy, many.energyError.errorEnergy));
        EXPECT_TRUE(SameBits(one.energyError.strainEnergy, many.energyError.strainEnergy));
    }
}

// Plates from 121 to 263,169 nodes' work, four-node and eight-node (whose
// nodes count twice): one thread per WorkPerThread of work, from one for
// the smallest to the eight requested for the largest.
TEST(RunThreads, APlateRunsOnAsManyThreadsAsItsWorkPays) {
    constexpr int Requested = 8;
    const ThreadCount count(Requested);
    const struct {
        int elementType;
        double elementSize;  // on a 1 m square
    } cases[] = {{182, 0.1}, {182, 1.0 / 128}, {183, 1.0 / 128}, {182, 1.0 / 256}, {182, 1.0 / 512}};
    int fewest = Requested, most = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elementType << " at " << c.elementSize);
        const PlateResults results =
            Analyse(PulledPlate(c.elementType, {0, 0, 1, 1}, c.elementSize), MethodChoice::Automatic);
        const double work = static_cast<double>(results.plate.mesh.nodes.size()) * (c.elementType == 182 ? 1 : 2);
        const int expected = std::clamp(static_cast<int>(std::floor(work / WorkPerThread)), 1, Requested);
        EXPECT_EQ(results.threads, expected) << "work " << work;
        fewest = std::min(fewest, results.threads);
        most = std::max(most, results.threads);
        EXPECT_EQ(LoopThreads(), Requested);  // the limit goes with the run
    }
    EXPECT_EQ(fewest, 1);
    EXPECT_EQ(most, Requested);
}

}  // namespace
}  // namespace torlek::solver
