// The range checks at the edges of their limits: a stiffness entry up to a
// quarter of the largest double (four elements add up at a node), down to
// the smallest double of full precision; nodal forces of a load down to the
// same; stresses whose von Mises equivalent stays finite. Just inside each
// edge the check passes, just outside it refuses, naming the cause.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "results/nodal_stresses.h"
#include "run/number_range.h"
#include "pulled_plate.h"
#include "thread_count.h"

namespace torlek::solver {
namespace {

constexpr double Largest = DBL_MAX;
constexpr double FullPrecision = DBL_MIN / DBL_EPSILON;  // about 1e-292
constexpr double Infinity = std::numeric_limits<double>::infinity();

enum class Checked { Stiffness, Load, Shear, NormalStress };

struct RangeEdge {
    const char* name;
    Checked checked;
    double value;         // the largest stiffness entry, nodal force or stress component
    const char* refusal;  // the start of the message; empty where the check passes
};

// The default plate (four-node, 0.1 x 0.1 elements), its pressure on line 3
// set by script line 13 and its modulus by line 5.
PlateModel Plate(double pressure) {
    PlateModel model = PulledPlate(182, {0, 0, 1, 1}, 0.1);
    model.pressures[2] = pressure;
    model.pressureLines[2] = 13;
    model.youngsModulusLine = 5;
    return model;
}

void RunCheck(const RangeEdge& edge) {
    switch (edge.checked) {
        case Checked::Stiffness: {
            ElementMatrix stiffness{};
            stiffness[0] = edge.value, stiffness[9] = -edge.value / 2;
            CheckStiffnessRange(stiffness, 8, Plate(-1e6));
            return;
        }
        case Checked::Load: {
            // Line 3's nodes 0 to 2, its forces along y (its normal); the other
            // axis carries a neighbouring line's large force, which must not hide it.
            std::vector<double> forces = {1e6, edge.value / 2, 1e6, edge.value, 1e6, edge.value / 2};
            CheckLoadRange(forces, {0, 1, 2}, 2, Plate(edge.value == 0 ? 0.0 : -1e-300));
            return;
        }
        case Checked::Shear:
        case Checked::NormalStress: {
            StressField stresses;
            stresses.nodal = {
                {1e6, 2e6, 3e6},
                edge.checked == Checked::Shear ? Stress{1e6, -1e6, edge.value} : Stress{edge.value, 0, 0}};
            stresses.centroid = {{1e6, 2e6, 3e6}};
            stresses.FindVonMises();
            CheckStressesFinite(stresses, Plate(-1e6));
            return;
        }
    }
}

class RangeEdges : public ::testing::TestWithParam<RangeEdge> {};

TEST_P(RangeEdges, PassJustInsideAndRefuseJustOutside) {
    const RangeEdge edge = GetParam();
    try {
        RunCheck(edge);
        EXPECT_STREQ(edge.refusal, "") << "passed";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_STRNE(edge.refusal, "") << message;
        EXPECT_EQ(message.rfind(edge.refusal, 0), 0u) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeEdges,
    ::testing::Values(
        RangeEdge{"StiffnessAtAQuarterOfTheLargest", Checked::Stiffness, Largest / 4, ""},
        RangeEdge{
            "StiffnessJustOverAQuarterOfTheLargest", Checked::Stiffness, std::nextafter(Largest / 4, Largest),
            "the stiffness overflows: with EX = 2e+11 Pa (script line 5) the element stiffness reaches 4.49e+307, "
            "and four elements at a node add up beyond the largest double"},
        RangeEdge{"StiffnessAtTheLargest", Checked::Stiffness, Largest, "the stiffness overflows"},
        RangeEdge{"StiffnessInfinite", Checked::Stiffness, Infinity,
                  "the stiffness overflows: with EX = 2e+11 Pa (script line 5) the element stiffness is not finite"},
        RangeEdge{"StiffnessAtFullPrecision", Checked::Stiffness, FullPrecision, ""},
        RangeEdge{"StiffnessJustBelowFullPrecision", Checked::Stiffness, std::nextafter(FullPrecision, 0.0),
                  "the stiffness underflows: with EX = 2e+11 Pa (script line 5) the largest element stiffness entry "
                  "is 1e-292, below 1e-292 where doubles lose precision"},
        RangeEdge{"StiffnessAtTheSmallestNormal", Checked::Stiffness, DBL_MIN, "the stiffness underflows"},
        RangeEdge{"LoadAtFullPrecision", Checked::Load, FullPrecision, ""},
        RangeEdge{"LoadJustBelowFullPrecision", Checked::Load, std::nextafter(FullPrecision, 0.0),
                  "the load underflows: the pressure -1e-300 Pa on line 3 (script line 13) gives nodal forces of at "
                  "most 1e-292 N, below 1e-292 where doubles lose precision"},
        RangeEdge{"LoadAtTheSmallestNormal", Checked::Load, DBL_MIN, "the load underflows"},
        RangeEdge{"LoadZeroFromAZeroPressure", Checked::Load, 0, ""},
        RangeEdge{"LoadAtTheLargest", Checked::Load, Largest, ""},
        RangeEdge{"LoadInfinite", Checked::Load, Infinity,
                  "the load overflows: the pressure -1e-300 Pa on line 3 (script line 13) gives nodal forces that are "
                  "not finite"},
        // Von Mises of a pure shear is sqrt(3) times it: finite up to DBL_MAX / sqrt(3), about 1.04e308.
        RangeEdge{"ShearWhoseVonMisesIsFinite", Checked::Shear, 1e308, ""},
        RangeEdge{"ShearWhoseVonMisesOverflows", Checked::Shear, 1.5e308,
                  "the stresses overflow: a stress or its von Mises equivalent is not finite"},
        RangeEdge{"NormalStressAtTheLargest", Checked::NormalStress, Largest, ""},
        RangeEdge{"NormalStressInfinite", Checked::NormalStress, Infinity, "the stresses overflow"}),
    [](const ::testing::TestParamInfo<RangeEdge>& info) { return info.param.name; });

// A value that is not finite is found wherever it lies in a field of many
// blocks, on many threads: at the first item, inside and at the last.
TEST(FiniteFields, ANonFiniteValueAnywhereIsRefused) {
    const ThreadCount count(ManyThreads());
    constexpr std::size_t Items = 300001;
    for (const std::size_t at : {std::size_t{0}, Items / 2 + 3, Items - 1}) {
        SCOPED_TRACE(at);
        std::vector<double> displacements(Items, 1e-3);
        EXPECT_NO_THROW(CheckFieldFinite(displacements, "displacements", "m", Plate(-1e6)));
        displacements[at] = std::nan("");
        EXPECT_THROW(CheckFieldFinite(displacements, "displacements", "m", Plate(-1e6)), std::runtime_error);

        StressField stresses;
        stresses.nodal.assign(Items, Stress{1e6, 2e6, 3e6});
        stresses.centroid.assign(Items, Stress{1e6, 2e6, 3e6});
        stresses.FindVonMises();
        EXPECT_NO_THROW(CheckStressesFinite(stresses, Plate(-1e6)));
        stresses.nodal[at].sxy = Infinity;
        stresses.FindVonMises();
        EXPECT_THROW(CheckStressesFinite(stresses, Plate(-1e6)), std::runtime_error);
        stresses.nodal[at].sxy = std::nan("");
        stresses.FindVonMises();
        EXPECT_THROW(CheckStressesFinite(stresses, Plate(-1e6)), std::runtime_error);
        stresses.nodal[at].sxy = 3e6;
        stresses.centroid[at].sx = Largest;
        stresses.centroid[at].sy = -Largest;  // von Mises sqrt(3) times the largest
        stresses.FindVonMises();
        EXPECT_THROW(CheckStressesFinite(stresses, Plate(-1e6)), std::runtime_error);
    }
}

// Von Mises of (3, -1, 2) times a scale is 5 times it to round-off, and
// the length of (3, 4) times it too, from the least normal values to the
// largest, on both sides of the bounds where the plain forms give way to
// the scaled ones.
TEST(VonMisesAndLength, KeepTheirPrecisionAtEveryScale) {
    for (const double scale : {1e-305, 1e-141, 1e-139, 1e-3, 1.0, 1e9, 1e139, 1e141, 1e300}) {
        SCOPED_TRACE(scale);
        const Stress stress{3 * scale, -1 * scale, 2 * scale};
        EXPECT_NEAR(stress.VonMises(), 5 * scale, 8 * DBL_EPSILON * 5 * scale);
        const Stress mirrored{-3 * scale, 1 * scale, -2 * scale};
        EXPECT_EQ(mirrored.VonMises(), stress.VonMises());
        EXPECT_NEAR(PlanarLength(3 * scale, -4 * scale), 5 * scale, 8 * DBL_EPSILON * 5 * scale);
    }
    EXPECT_EQ(Stress{}.VonMises(), 0);
    EXPECT_TRUE(std::isinf(Stress{Infinity, 0, 0}.VonMises()));
}

}  // namespace
}  // namespace torlek::solver
