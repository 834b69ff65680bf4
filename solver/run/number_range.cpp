#include "run/number_range.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/parallel_for.h"
#include "results/nodal_stresses.h"
#include "platform/listing_text.h"
#include "solve/static_solve.h"

namespace torlek::solver {
namespace {

constexpr double LargestDouble = std::numeric_limits<double>::max();
constexpr double SmallestNormal = std::numeric_limits<double>::min();
// Below this the round-off of an entry falls among the subnormal numbers,
// whose precision shrinks towards zero.
constexpr double SmallestFullPrecision = SmallestNormal / std::numeric_limits<double>::epsilon();
// At most four elements meet at a node of the mapped mesh.
constexpr int ElementsAtNode = 4;

// Items per block of the checks that every value is finite.
constexpr std::int64_t FiniteCheckBlock = 1 << 16;

// Numbers in the messages: three significant figures.
std::string Number(double value) { return Printed("%.3g", value); }

std::string ModulusSource(const PlateModel& model) {
    return Printed("EX = %.3g Pa (script line %d)", *model.youngsModulus, model.youngsModulusLine);
}

std::string PressureSource(const PlateModel& model, int line) {
    return Printed("pressure %.3g Pa on line %d (script line %d)", *model.pressures[line], line + 1,
                   model.pressureLines[line]);
}

std::string LoadSources(const PlateModel& model) {
    std::string sources;
    for (int line = 0; line < RectangleLineCount; ++line) {
        if (!model.pressures[line]) continue;
        sources += (sources.empty() ? "" : ", ") + PressureSource(model, line);
    }
    return sources.empty() ? "no load" : sources;
}

}  // namespace

void CheckStiffnessRange(const ElementMatrix& stiffness, int elementDofs, const PlateModel& model) {
    double largest = 0;
    for (int i = 0; i < elementDofs * elementDofs; ++i) {
        if (!std::isfinite(stiffness[i]))
            throw std::runtime_error("the stiffness overflows: with " + ModulusSource(model) +
                                     " the element stiffness is not finite (beyond the largest double, " +
                                     Number(LargestDouble) + "); give the modulus in other units");
        largest = std::max(largest, std::fabs(stiffness[i]));
    }
    if (largest > LargestDouble / ElementsAtNode)
        throw std::runtime_error("the stiffness overflows: with " + ModulusSource(model) +
                                 " the element stiffness reaches " + Number(largest) +
                                 ", and four elements at a node add up beyond the largest double (" +
                                 Number(LargestDouble) + "); give the modulus in other units");
    if (largest < SmallestFullPrecision)
        throw std::runtime_error("the stiffness underflows: with " + ModulusSource(model) +
                                 " the largest element stiffness entry is " + Number(largest) + ", below " +
                                 Number(SmallestFullPrecision) +
                                 " where doubles lose precision (subnormal or zero); give the modulus in other units");
}

void CheckLoadRange(const std::vector<double>& forces, const std::vector<int>& lineNodes, int line,
                    const PlateModel& model) {
    for (int node : lineNodes) {
        for (int axis = 0; axis < 2; ++axis) {
            if (std::isfinite(forces[2 * static_cast<std::size_t>(node) + axis])) continue;
            throw std::runtime_error("the load overflows: the " + PressureSource(model, line) +
                                     " gives nodal forces that are not finite (beyond the largest double, " +
                                     Number(LargestDouble) + ")");
        }
    }
    // The line's pressure acts along its normal, y on lines 1 and 3, x on 2
    // and 4; there its nodes carry this line's forces alone (a neighbouring
    // line's act along the other axis).
    const int normalAxis = line % 2 == 0 ? 1 : 0;
    double largest = 0;
    for (int node : lineNodes)
        largest = std::max(largest, std::fabs(forces[2 * static_cast<std::size_t>(node) + normalAxis]));
    if (*model.pressures[line] != 0 && largest < SmallestFullPrecision)
        throw std::runtime_error("the load underflows: the " + PressureSource(model, line) +
                                 " gives nodal forces of at most " + Number(largest) + " N, below " +
                                 Number(SmallestFullPrecision) +
                                 " where doubles lose precision (subnormal or zero); give the pressure and the "
                                 "modulus in other units, or leave the load out");
}

void ThrowFieldOverflow(const char* what, const char* unit, const PlateModel& model) {
    throw std::runtime_error(std::string("the ") + what +
                             " overflow: they are not finite (beyond the largest double, " + Number(LargestDouble) +
                             " " + unit + ") for " + LoadSources(model) + " against " + ModulusSource(model) +
                             "; scale the load or the modulus");
}

void CheckFieldFinite(const std::vector<double>& values, const char* what, const char* unit, const PlateModel& model) {
    if (!ParallelAllOf(static_cast<std::int64_t>(values.size()), FiniteCheckBlock,
                       [&values](std::int64_t k) { return std::isfinite(values[static_cast<std::size_t>(k)]); }))
        ThrowFieldOverflow(what, unit, model);
}

void CheckStressesFinite(const StressField& stresses, const PlateModel& model) {
    // An equivalent is finite only where its stress's components are.
    const auto allFinite = [](const std::vector<double>& vonMises) {
        return ParallelAllOf(static_cast<std::int64_t>(vonMises.size()), FiniteCheckBlock,
                             [&](std::int64_t k) { return std::isfinite(vonMises[static_cast<std::size_t>(k)]); });
    };
    if (allFinite(stresses.nodalVonMises) && allFinite(stresses.centroidVonMises)) return;
    throw std::runtime_error(
        "the stresses overflow: a stress or its von Mises equivalent is not finite (beyond the "
        "largest double, " +
        Number(LargestDouble) + " Pa) for " + LoadSources(model) + "; scale the load");
}

}  // namespace torlek::solver
