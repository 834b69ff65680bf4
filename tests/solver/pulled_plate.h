#pragma once
// The plate most solver tests work on: 200 GPa, nu = 0.3, held along its
// bottom edge and pulled at 1 MPa on its top edge; and its analysis as a
// run does it from amesh on.

#include <optional>

#include "run/plate_analysis.h"

namespace torlek::solver {

// The plates here are 200 GPa, pulled at 1 MPa (not the window's defaults).
constexpr double YoungsModulus = 200e9;
constexpr double Tension = 1e6;  // Pa; the script's pressure is its negative

inline PlateModel PulledPlate(int elementType, Rectangle rectangle, std::optional<double> elementSize) {
    PlateModel model;
    model.element = FindElementKind(elementType);
    model.youngsModulus = YoungsModulus;
    model.poissonRatio = 0.3;
    model.rectangle = rectangle;
    model.lineSizesSet = true;
    model.elementSize = elementSize;
    model.meshed = true;
    model.restraints[0] = {true, true};
    model.pressures[2] = -Tension;
    return model;
}

// A 10 x 0.25 cantilever fixed along its left edge and pulled at `pull` Pa
// on its right and top edges: bending, with reactions far larger than their
// sum.
inline PlateModel BentPlate(int elementType, double elementSize, double pull = 10e6) {
    PlateModel model = PulledPlate(elementType, {0, 0, 10, 0.25}, elementSize);
    model.restraints[0] = {};
    model.restraints[3] = {true, true};
    model.pressures[1] = model.pressures[2] = -pull;
    return model;
}

// The size worked out and checked, then the analysis.
inline PlateResults Analyse(const PlateModel& model, MethodChoice choice) {
    const ModelSize size = EstimateModelSize(model, choice);
    CheckMemoryBudget(size);
    return AnalysePlate(model, size);
}

}  // namespace torlek::solver
