#pragma once
// The rectangle of blc5 and its mapped mesh: keypoints counter-clockwise from
// the bottom-left corner, so line 1 is the bottom edge, 2 the right, 3 the top
// and 4 the left.

#include <cstdint>
#include <vector>

#include "elements/plane_stress.h"
#include "mesh/grid_counts.h"
#include "mesh/uniform_grid.h"

namespace torlek::solver {

struct Rectangle {
    double centerX = 0;
    double centerY = 0;
    double width = 0;
    double height = 0;
    double Left() const { return centerX - width / 2; }
    double Bottom() const { return centerY - height / 2; }
};

constexpr int RectangleLineCount = 4;

// ceil(length / size), at least 1, with a relative tolerance so that a
// length that is a whole number of sizes (1 / 0.1) is not rounded up. Works
// in floating point so that a tiny size gives a huge count, not an overflow:
// beyond CountLimit (grid_counts.h) it is UncountedDivisions.
std::int64_t LineDivisions(double length, double elementSize);

// The grid of nx parts along the bottom/top lines and ny along the right/left
// lines; GridFor takes them from an element size (a line of uncounted
// divisions has elements of that size).
UniformGrid GridOver(const Rectangle& rectangle, std::int64_t nx, std::int64_t ny);
UniformGrid GridFor(const Rectangle& rectangle, double elementSize);

// A mapped mesh of equal rectangles. Four-node: nodes row by row from the
// bottom-left, node (i, j) = j * (grid.nx + 1) + i. Eight-node: the same
// for the lattice of (2 nx + 1) x (2 ny + 1) points with element centres left
// out, row by row. Elements row by row too: element (i, j) = j * nx + i.
struct PlateMesh {
    Rectangle rectangle;
    UniformGrid grid;
    Mesh mesh;
    // Nodes on each line in order along the line's direction of travel
    // (counter-clockwise round the rectangle); index 0 is line 1.
    std::vector<int> lineNodes[RectangleLineCount];
};

// `grid` is GridOver or GridFor of the same rectangle.
PlateMesh MapMesh(const Rectangle& rectangle, const UniformGrid& grid, ElementShape shape);

// Nodes a mapped mesh of this size has, before building it (in floating
// point: a refused model may have more than any integer holds).
double MappedNodeCount(const UniformGrid& grid, ElementShape shape);

}  // namespace torlek::solver
