// Every build computes in double arithmetic (SSE2 on 32-bit x86, never x87's
// extended intermediates), so the 32-bit stand-in gives the answers of the
// native and 64-bit builds.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "pulled_plate.h"

namespace torlek::solver {
namespace {

TEST(Arithmetic, IntermediatesAreDoublesNotExtended) {
    EXPECT_EQ(FLT_EVAL_METHOD, 0);
    // Half an epsilon added to 1 is lost in a double, kept in x87's 80 bits.
    volatile double one = 1.0, halfEpsilon = DBL_EPSILON / 2;
    const double kept = (one + halfEpsilon) - one;
    EXPECT_EQ(kept, 0.0);
}

// Figures of each plate as the native Linux build computes them. Every
// build must give them to 1e-12: they come from the same double operations
// in the same order on any number of threads.
struct BuildCase {
    std::string name;
    PlateModel model;
    double largestDisplacement;
    double meanEdgeDisplacement;
    double largestVonMises;
};

TEST(Arithmetic, EveryBuildGivesTheNativeBuildsAnswers) {
    const BuildCase cases[] = {
        {"182 direct", PulledPlate(182, {0, 0, 1, 1}, 0.1), 5.0193656292414233e-06, 4.9341503997085967e-06,
         1287714.4424510647},
        {"42 direct", PulledPlate(42, {0, 0, 1, 1}, 0.1), 5.019712364693393e-06, 4.9353655925002059e-06,
         1201415.3152976918},
        {"183 direct", PulledPlate(183, {0, 0, 1, 1}, 0.1), 5.0229146305254016e-06, 4.93753738635698e-06,
         1530355.1966841947},
        {"183 bending", BentPlate(183, 0.05), 48.009560102739179, 0.00042510834639127379, 50353319037.576988},
        {"182 multigrid", PulledPlate(182, {0, 0, 1, 1}, 0.005), 5.0240299836181034e-06, 4.9389102063534866e-06,
         2656374.153527841},
        {"183 multigrid", PulledPlate(183, {0, 0, 1, 1}, 0.01), 5.0240508875996503e-06, 4.9389332674527433e-06,
         2665539.1049193912},
        {"182 slender strip", PulledPlate(182, {0, 0, 0.01, 2}, 0.001), 9.9993432168480445e-06, 9.9993404041629164e-06,
         1287954.9449580447},
    };
    constexpr double Relative = 1e-12;
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PlateResults results = Analyse(c.model, MethodChoice::Automatic);
        EXPECT_NEAR(results.largestDisplacement, c.largestDisplacement, Relative * c.largestDisplacement);
        EXPECT_NEAR(results.loadedEdges.at(0).normalDisplacement.mean, c.meanEdgeDisplacement,
                    Relative * std::fabs(c.meanEdgeDisplacement));
        EXPECT_NEAR(results.largestVonMises, c.largestVonMises, Relative * c.largestVonMises);
    }
}

}  // namespace
}  // namespace torlek::solver
