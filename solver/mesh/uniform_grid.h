#pragma once
// The grid a mapped mesh of one rectangle is: nx x ny equal elements of
// dx x dy. The mesh makes it; the size estimate, the multigrid solve and the
// picture read it.

#include <cstdint>

namespace torlek::solver {

// Elements row by row from the bottom-left: element (i, j) = j * nx + i.
// Corner node (i, j) of the four-node mesh = j * (nx + 1) + i.
struct UniformGrid {
    std::int64_t nx = 0;
    std::int64_t ny = 0;
    double dx = 0;
    double dy = 0;
    // In floating point: a refused model may have more than any integer holds.
    double Elements() const { return static_cast<double>(nx) * static_cast<double>(ny); }
};

}  // namespace torlek::solver
