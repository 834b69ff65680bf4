#pragma once
// A grid's counts as the messages give them: the real count up to
// CountLimit, and "more than 10^18" beyond it, never a held figure as if it
// were the count.

#include <cstdint>
#include <string>

#include "mesh/uniform_grid.h"

namespace torlek::solver {

// Counts are given up to this; beyond it, only that they exceed it.
constexpr std::int64_t CountLimit = 1000000000000000000;
constexpr const char* BeyondCountText = "more than 10^18";
// The divisions of a line beyond the count: more than CountLimit, held just
// above it so that the sums over a grid stay within 64 bits.
constexpr std::int64_t UncountedDivisions = CountLimit + 1;

// The grid's elements beyond the count.
bool ElementsUncounted(const UniformGrid& grid);
// "1000000 elements", "more than 10^18 elements".
std::string ElementCountText(const UniformGrid& grid);
// "1000 x 1000 divisions", "10 x more than 10^18 divisions", "more than
// 10^18 divisions on every line".
std::string DivisionsText(const UniformGrid& grid);

}  // namespace torlek::solver
