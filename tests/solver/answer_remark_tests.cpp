// Answers that mean nothing are said so in the listing, beside the figures
// they qualify, and the run still succeeds: a zero load, a mesh too coarse
// for the energy error, strains past the small strains of linear
// elasticity. The window's default plate has none of these remarks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "listing_run.h"

namespace torlek::solver {
namespace {

const char* const ZeroLoad = "  Zero load:             every displacement is zero because the load is zero";
const char* const TooCoarse = "  Too coarse for SEPC:   the estimate compares each element's stresses";
const char* const LargeStrain = "  Beyond small strain:   the largest strain is ";
const char* const Remarks[] = {ZeroLoad, TooCoarse, LargeStrain};

struct RemarkCase {
    const char* name;
    std::vector<std::pair<int, std::string>> replaced;  // script lines of the default plate and their texts
    std::vector<std::string> remarks;                   // the listing's, each wrapped as its note is
};

void PrintTo(const RemarkCase& c, std::ostream* out) { *out << c.name; }

// The listing's lines joined into one, each continuation's indent one blank.
std::string Unwrapped(const std::string& listing) {
    std::string text;
    for (std::size_t at = 0; at < listing.size(); ++at) {
        if (listing[at] == '\n' && listing.compare(at + 1, 25, std::string(25, ' ')) == 0) {
            text += ' ';
            at += 25;
        } else {
            text += listing[at];
        }
    }
    return text;
}

class AnswerRemarks : public ::testing::TestWithParam<RemarkCase> {};

TEST_P(AnswerRemarks, AreSaidBesideTheFiguresAndNoOthers) {
    const RemarkCase& c = GetParam();
    const test::ListingRun run = test::RunListing(test::DefaultPlateWith(c.replaced));
    ASSERT_EQ(run.status, RunStatus::Succeeded) << run.listing;
    const std::string listing = Unwrapped(run.listing);
    for (const char* remark : Remarks) {
        const bool expected = std::any_of(c.remarks.begin(), c.remarks.end(),
                                          [&](const std::string& text) { return text.rfind(remark, 0) == 0; });
        EXPECT_EQ(listing.find(remark) != std::string::npos, expected) << remark << "\n" << run.listing;
    }
    for (const std::string& remark : c.remarks) EXPECT_NE(listing.find(remark), std::string::npos) << remark;
    // Unloaded, no corner's stress stands out to be named.
    if (listing.find(ZeroLoad) != std::string::npos) {
        EXPECT_EQ(listing.find("Stress singularity:"), std::string::npos) << run.listing;
    }
    // Each beside what it qualifies: the displacements' remarks before the
    // reactions, the energy error's after its figure.
    const std::size_t reactions = listing.find("\nREACTIONS"), sepc = listing.find("Energy error SEPC:");
    for (const char* before : {ZeroLoad, LargeStrain}) {
        if (listing.find(before) != std::string::npos) {
            EXPECT_LT(listing.find(before), reactions) << before;
        }
    }
    if (listing.find(TooCoarse) != std::string::npos) {
        EXPECT_GT(listing.find(TooCoarse), sepc);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerRemarks,
    ::testing::Values(
        RemarkCase{"TheDefaultPlate", {}, {}},
        RemarkCase{"AZeroPressure",
                   {{8, "lesize,all,0.25"}, {13, "sfl,3,pres,0"}},
                   {std::string(ZeroLoad) + " (no line carries a pressure other than 0): the reactions and stresses "
                                            "are zero too, and the answer says nothing of the plate."}},
        RemarkCase{"NoLoadAtAll", {{8, "lesize,all,0.25"}, {13, ""}}, {ZeroLoad}},
        RemarkCase{"OneElement",
                   {{8, "lesize,all,1"}},
                   {std::string(TooCoarse) + " with their average over the elements at each node, and means "
                                             "something from 3 elements along each side; this mesh has 1 x 1. "
                                             "Refine it to judge its error."}},
        RemarkCase{
            "TwoElementsUp", {{7, "blc5,0,0,1.5,1"}, {8, "lesize,all,0.5"}}, {TooCoarse, "this mesh has 3 x 2."}},
        RemarkCase{"ThreeElementsEachWay", {{7, "blc5,0,0,1.5,1.5"}, {8, "lesize,all,0.5"}}, {}},
        RemarkCase{"AModulusOf0.21GPa",
                   {{5, "mp,ex,1,210000000"}},
                   {std::string(LargeStrain) + "4.85 % at node 32 (x = 0.4, y = -0.3), over the 1 % within which "
                                               "linear elasticity holds",
                    "so it does not describe the plate."}},
        RemarkCase{"ALoadOf10GPa", {{13, "sfl,3,pres,-1e10"}}, {std::string(LargeStrain) + "4.85 %"}},
        RemarkCase{"StrainJustWithinIt", {{5, "mp,ex,1,1200000000"}}, {}}),
    [](const ::testing::TestParamInfo<RemarkCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

}  // namespace
}  // namespace torlek::solver
