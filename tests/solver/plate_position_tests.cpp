// A plate's answer and its acceptance do not depend on where it lies: each
// plate far from the origin solves by the method the same plate centred at
// the origin does, is accepted, and gives the same displacements; only the
// positions shown to the user move with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "pulled_plate.h"
#include "run/plate_analysis.h"

namespace torlek::solver {
namespace {

struct PositionCase {
    const char* name;
    int elementType;
    Rectangle rectangle;  // centre x, centre y, width, height
    double elementSize;
    SolveMethod method;  // what the automatic choice takes, here and at the origin
};

void PrintTo(const PositionCase& c, std::ostream* out) { *out << c.name; }

class PlatePosition : public testing::TestWithParam<PositionCase> {};

TEST_P(PlatePosition, SolvesAsTheSamePlateAtTheOrigin) {
    const PositionCase& c = GetParam();
    const Rectangle& away = c.rectangle;
    const PlateResults there = Analyse(PulledPlate(c.elementType, away, c.elementSize), MethodChoice::Automatic);
    const PlateResults origin =
        Analyse(PulledPlate(c.elementType, {0, 0, away.width, away.height}, c.elementSize), MethodChoice::Automatic);

    EXPECT_TRUE(there.check.Accepted());
    EXPECT_EQ(there.solution.method, c.method);
    EXPECT_EQ(origin.solution.method, c.method);
    EXPECT_EQ(there.methodNote, "");  // no fallback
    EXPECT_NEAR(there.check.RelativeResidual(), origin.check.RelativeResidual(), 1e-3 * ResidualTolerance);

    const std::vector<double>& u = there.solution.displacements;
    const std::vector<double>& u0 = origin.solution.displacements;
    ASSERT_EQ(u.size(), u0.size());
    double largestDifference = 0;
    for (std::size_t d = 0; d < u.size(); ++d) largestDifference = std::max(largestDifference, std::fabs(u[d] - u0[d]));
    EXPECT_LE(largestDifference, 1e-12 * origin.largestDisplacement);
    EXPECT_NEAR(there.energyError.Percent(), origin.energyError.Percent(), 1e-9 * origin.energyError.Percent());

    // What the listing shows is where the plate lies.
    const double reach = 1e-12 * (std::fabs(away.centerX) + std::fabs(away.centerY) + away.width + away.height);
    EXPECT_EQ(there.largestDisplacementAt.node, origin.largestDisplacementAt.node);
    EXPECT_NEAR(there.largestDisplacementAt.at.x, origin.largestDisplacementAt.at.x + away.centerX, reach);
    EXPECT_NEAR(there.largestDisplacementAt.at.y, origin.largestDisplacementAt.at.y + away.centerY, reach);
}

// Each of these was refused, or solved only by falling back to the direct
// solve, when the elements worked in absolute coordinates.
INSTANTIATE_TEST_SUITE_P(
    AwayFromTheOrigin, PlatePosition,
    testing::Values(PositionCase{"tiny_square_at_1_1_plane42", 42, {1, 1, 1e-5, 1e-5}, 1e-6, SolveMethod::Direct},
                    PositionCase{"millimetre_square_at_3_0", 182, {3, 0, 1e-3, 1e-3}, 5e-6, SolveMethod::Multigrid},
                    PositionCase{"at_300000_0", 182, {300000, 0, 2, 1}, 0.1, SolveMethod::Multigrid},
                    PositionCase{"unit_square_at_500_500", 182, {500, 500, 1, 1}, 0.005, SolveMethod::Multigrid},
                    PositionCase{
                        "unit_square_at_500_500_plane183", 183, {500, 500, 1, 1}, 0.01, SolveMethod::Multigrid},
                    PositionCase{"below_left_plane42", 42, {-2000, -700, 1, 2}, 0.02, SolveMethod::Multigrid}),
    [](const testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torlek::solver
