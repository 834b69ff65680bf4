// A plate symmetric about its vertical centre line, held along its bottom
// and pulled on its top, has a mirror-symmetric answer: UX odd, UY even
// across the line. Slender strips put the sideways contraction UX thousands
// of times below UY, inside the round-off of a solve judged against the
// largest displacement only; each component must be symmetric to 1e-6 of
// its own largest value. The refinement's measure judges each component so.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <ostream>
#include <utility>

#include "pulled_plate.h"
#include "run/plate_analysis.h"
#include "solve/static_solve.h"

namespace torlek::solver {
namespace {

constexpr double SymmetryTolerance = 1e-6;

struct StripCase {
    const char* name;
    int elementType;
    Rectangle rectangle;
    double elementSize;
    SolveMethod method;                 // what the automatic choice ends with
    std::optional<double> topCornerUX;  // the top left corner's, m, where known independently
    bool windowPlate = true;            // 210 GPa pulled at 10 MPa, else pulled_plate.h's 200 GPa at 1 MPa
};

void PrintTo(const StripCase& c, std::ostream* out) { *out << c.name; }

class StripSymmetry : public testing::TestWithParam<StripCase> {};

TEST_P(StripSymmetry, EachComponentIsMirrorSymmetric) {
    const StripCase& c = GetParam();
    PlateModel model = PulledPlate(c.elementType, c.rectangle, c.elementSize);
    if (c.windowPlate) model.youngsModulus = 210e9, model.pressures[2] = -10e6;
    const PlateResults results = Analyse(model, MethodChoice::Automatic);
    EXPECT_EQ(results.solution.method, c.method) << results.methodNote;

    // Nodes lie relative to the plate's centre: a node's mirror image across
    // the vertical centre line is the node at the same height and minus its x.
    const std::vector<Point>& nodes = results.plate.mesh.nodes;
    std::map<std::pair<double, double>, std::size_t> at;
    for (std::size_t n = 0; n < nodes.size(); ++n) at.emplace(std::make_pair(nodes[n].y, nodes[n].x), n);
    const std::vector<double>& u = results.solution.displacements;
    double largest[2] = {0, 0}, asymmetry[2] = {0, 0};
    for (std::size_t node = 0; node < nodes.size(); ++node) {
        const auto found = at.find(std::make_pair(nodes[node].y, -nodes[node].x));
        ASSERT_NE(found, at.end()) << "node " << node << " has no mirror image";
        const std::size_t mirror = found->second;
        largest[0] = std::max(largest[0], std::fabs(u[2 * node]));
        largest[1] = std::max(largest[1], std::fabs(u[2 * node + 1]));
        asymmetry[0] = std::max(asymmetry[0], std::fabs(u[2 * node] + u[2 * mirror]));
        asymmetry[1] = std::max(asymmetry[1], std::fabs(u[2 * node + 1] - u[2 * mirror + 1]));
    }
    ASSERT_GT(largest[0], 0);
    EXPECT_LE(asymmetry[0], SymmetryTolerance * largest[0]) << "UX, largest " << largest[0] << " m";
    EXPECT_LE(asymmetry[1], SymmetryTolerance * largest[1]) << "UY, largest " << largest[1] << " m";
    if (c.topCornerUX) {
        const int corner = results.plate.lineNodes[1].back();  // line 2 ends at the top right
        EXPECT_NEAR(u[2 * static_cast<std::size_t>(corner)], -*c.topCornerUX, 1e-3 * *c.topCornerUX);
        const int other = results.plate.lineNodes[3].front();  // line 4 starts at the top left
        EXPECT_NEAR(u[2 * static_cast<std::size_t>(other)], *c.topCornerUX, 1e-3 * *c.topCornerUX);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strips, StripSymmetry,
    testing::Values(
        // 10 x 5000 and 5 x 5000 divisions.
        StripCase{"strip_0_01_by_5", 182, {0, 0, 0.01, 5}, 0.001, SolveMethod::Multigrid, 7.14e-8},
        StripCase{"strip_0_02_by_20", 182, {0, 0, 0.02, 20}, 0.004, SolveMethod::Multigrid, std::nullopt},
        // 10 x 1000 and 20 x 2000: the multigrid, refined.
        StripCase{"strip_0_01_by_1", 182, {0, 0, 0.01, 1}, 0.001, SolveMethod::Multigrid, std::nullopt},
        StripCase{"strip_0_02_by_2", 182, {0, 0, 0.02, 2}, 0.001, SolveMethod::Multigrid, std::nullopt},
        // 10 x 2000, whose multigrid answer is off in UX until refined.
        StripCase{"strip_0_01_by_2", 182, {0, 0, 0.01, 2}, 0.001, SolveMethod::Multigrid, std::nullopt, false},
        // The same far from the origin.
        StripCase{"strip_0_01_by_5_at_1000_2000", 182, {1000, 2000, 0.01, 5}, 0.001, SolveMethod::Multigrid, 7.14e-8},
        // Eight-node strips of 50 x 2000 and 20 x 4000 elements: their top
        // corners contract by nu sigma / E times the half width.
        StripCase{"strip_0_05_by_2_plane183", 183, {0, 0, 0.05, 2}, 0.001, SolveMethod::Multigrid, 3.5714286e-7},
        StripCase{"strip_0_02_by_4_plane183", 183, {0, 0, 0.02, 4}, 0.001, SolveMethod::Multigrid, 1.4285714e-7}),
    [](const testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// How far a correction moves the displacements, each component against its
// own largest value: a strip's UX is 3e-4 of its UY, and an error of 1e-3 of
// UX is 3e-7 of UY, inside a tolerance of 1e-7 of the largest only.
struct ShareCase {
    const char* name;
    double largest[2];  // largest |UX|, |UY|
    double moved[2];    // largest |dUX|, |dUY|
    double share;
};

void PrintTo(const ShareCase& c, std::ostream* out) { *out << c.name; }

class CorrectionShare : public testing::TestWithParam<ShareCase> {};

TEST_P(CorrectionShare, JudgesEachComponentAgainstItsOwnLargest) {
    const ShareCase& c = GetParam();
    EXPECT_DOUBLE_EQ(ComponentShare(c.largest, c.moved), c.share);
}

INSTANTIATE_TEST_SUITE_P(
    Components, CorrectionShare,
    testing::Values(ShareCase{"small_sideways_component", {7e-8, 2.4e-4}, {7e-11, 2.4e-12}, 1e-3},
                    ShareCase{"large_component", {7e-8, 2.4e-4}, {7e-18, 2.4e-8}, 1e-4},
                    ShareCase{"both_alike", {1e-5, 1e-5}, {1e-12, 2e-12}, 2e-7},
                    // A component below 1e-6 of the largest (zero but for round-off) is judged against that share.
                    ShareCase{"vanishing_component", {1e-20, 1e-4}, {1e-15, 1e-15}, 1e-15 / (ComponentFloor * 1e-4)},
                    ShareCase{"no_displacement", {0, 0}, {0, 0}, 0}),
    [](const testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

TEST(CorrectionShare, ANaNCorrectionIsNeverWithinATolerance) {
    const double largest[2] = {1, 1}, moved[2] = {std::nan(""), 0};
    EXPECT_TRUE(std::isnan(ComponentShare(largest, moved)));
}

}  // namespace
}  // namespace torlek::solver
