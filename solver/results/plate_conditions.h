#pragma once
// The restraints and pressures on the plate's four lines, as the picture
// shows them (the script's model stays out of the results' reach).

#include <array>
#include <optional>

#include "mesh/plate_mesh.h"

namespace torlek::solver {

struct EdgeRestraint {
    bool ux = false;
    bool uy = false;
};

// Index 0 is line 1 (the bottom), then the right, the top and the left.
struct PlateConditions {
    std::array<EdgeRestraint, RectangleLineCount> restraints{};
    std::array<std::optional<double>, RectangleLineCount> pressures{};  // Pa as given; negative pulls
};

}  // namespace torlek::solver
