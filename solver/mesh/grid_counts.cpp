#include "mesh/grid_counts.h"

namespace torlek::solver {
namespace {

std::string Count(std::int64_t count) { return count > CountLimit ? BeyondCountText : std::to_string(count); }

}  // namespace

bool ElementsUncounted(const UniformGrid& grid) {
    return grid.nx > CountLimit || grid.ny > CountLimit || grid.nx > CountLimit / grid.ny;
}

std::string ElementCountText(const UniformGrid& grid) {
    return (ElementsUncounted(grid) ? std::string(BeyondCountText) : std::to_string(grid.nx * grid.ny)) + " elements";
}

std::string DivisionsText(const UniformGrid& grid) {
    if (grid.nx > CountLimit && grid.ny > CountLimit) return std::string(BeyondCountText) + " divisions on every line";
    return Count(grid.nx) + " x " + Count(grid.ny) + " divisions";
}

}  // namespace torlek::solver
