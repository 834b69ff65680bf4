// The refinement of a multigrid answer against round-off, on plates that
// take it because their RoundOffRefinement is set (a square past about
// 2,121 divisions a side takes it by itself): the refined answer is the
// direct solve's, each displacement component to far inside its own
// largest value's round-off, and the listing says that it ran.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/listing_text.h"
#include "pulled_plate.h"
#include "run/plate_analysis.h"
#include "run/summary_listing.h"

namespace torlek::solver {
namespace {

// Of each component's largest value, as the strips' agreement with the
// direct solve is judged.
constexpr double Agreement = 1e-9;

double OffDirect(const PlateResults& results, const PlateResults& direct) {
    const std::vector<double>& u = direct.solution.displacements;
    double largest[2] = {0, 0}, off[2] = {0, 0};
    for (std::size_t d = 0; d < u.size(); ++d) {
        largest[d % 2] = std::max(largest[d % 2], std::fabs(u[d]));
        off[d % 2] = std::max(off[d % 2], std::fabs(results.solution.displacements[d] - u[d]));
    }
    return std::max(off[0] / largest[0], off[1] / largest[1]);
}

PlateResults Refined(const PlateModel& model, RoundOffRefinement refinement) {
    ModelSize size = EstimateModelSize(model, MethodChoice::Multigrid);
    size.refinement = refinement;
    return AnalysePlate(model, size);
}

struct RefinedCase {
    const char* name;
    int elementType;
    Rectangle rectangle;
    double elementSize;
    RoundOffRefinement refinement;
};

void PrintTo(const RefinedCase& c, std::ostream* out) { *out << c.name; }

class Refinement : public testing::TestWithParam<RefinedCase> {};

TEST_P(Refinement, GivesTheDirectAnswerInEveryComponent) {
    const RefinedCase& c = GetParam();
    const PlateModel model = PulledPlate(c.elementType, c.rectangle, c.elementSize);
    const PlateResults direct = Analyse(model, MethodChoice::Direct);
    const PlateResults refined = Refined(model, c.refinement);
    ASSERT_EQ(refined.solution.method, SolveMethod::Multigrid) << refined.methodNote;
    EXPECT_TRUE(refined.check.Accepted());
    // A step within the tolerance and the step after it to settle it.
    EXPECT_GE(refined.refinement.steps, 2);
    EXPECT_GT(refined.refinement.iterations, 0);
    EXPECT_EQ(refined.refinement.compensated, c.refinement == RoundOffRefinement::Compensated);
    EXPECT_LE(refined.refinement.share, RefinementTolerance);
    EXPECT_LE(OffDirect(refined, direct), Agreement);
}

INSTANTIATE_TEST_SUITE_P(
    Plates, Refinement,
    testing::Values(
        RefinedCase{"square_plane182_in_doubles", 182, {0, 0, 1, 1}, 0.01, RoundOffRefinement::InDoubles},
        RefinedCase{"square_plane183_in_doubles", 183, {0, 0, 1, 1}, 0.02, RoundOffRefinement::InDoubles},
        RefinedCase{"square_plane182_compensated", 182, {0, 0, 1, 1}, 0.01, RoundOffRefinement::Compensated},
        // 10 x 1000, whose UX is 3e-4 of its UY: judged in its own component.
        RefinedCase{"strip_plane182_compensated", 182, {0, 0, 0.01, 1}, 0.001, RoundOffRefinement::Compensated}),
    [](const testing::TestParamInfo<RefinedCase>& info) { return std::string(info.param.name); });

// A square past about 2,121 divisions a side, or a strip, takes the
// refinement by itself; a square within that does not.
TEST(Refinement, FollowsTheRoundOffTheGridCanLeave) {
    EXPECT_EQ(RefinementFor({2100, 2100, 1, 1}), RoundOffRefinement::None);
    EXPECT_EQ(RefinementFor({2200, 2200, 1, 1}), RoundOffRefinement::InDoubles);
    EXPECT_EQ(RefinementFor({10, 1000, 1, 1}), RoundOffRefinement::Compensated);
}

std::string Listing(const PlateModel& model, const PlateResults& results) {
    std::ostringstream out;
    PrintSummary(out, model, results);
    return out.str();
}

// The listing's refinement line, after the iterations, where a refinement
// ran, ending in its time; none where it did not.
TEST(Refinement, TheListingSaysWhenItRanWithItsIterationsAndTime) {
    const PlateModel model = PulledPlate(182, {0, 0, 1, 1}, 0.01);
    const PlateResults refined = Refined(model, RoundOffRefinement::InDoubles);
    const std::string listing = Listing(model, refined);
    const std::string line = Printed(
        "\n  Iterations:            %d\n  Refinement:            %d steps against round-off (residuals in "
        "doubles), %d iterations, ",
        refined.solution.iterations, refined.refinement.steps, refined.refinement.iterations);
    const std::size_t at = listing.find(line);
    ASSERT_NE(at, std::string::npos) << listing;
    const std::size_t end = listing.find('\n', at + line.size());
    EXPECT_EQ(listing.substr(at + line.size(), end - at - line.size()), Printed("%.3f s", refined.refinement.seconds));
    EXPECT_NE(Listing(model, Refined(model, RoundOffRefinement::Compensated)).find("(residuals in double-double)"),
              std::string::npos);

    const PlateResults plain = Refined(model, RoundOffRefinement::None);
    EXPECT_EQ(plain.refinement.steps, 0);
    EXPECT_EQ(Listing(model, plain).find("Refinement:"), std::string::npos) << Listing(model, plain);
}

}  // namespace
}  // namespace torlek::solver
