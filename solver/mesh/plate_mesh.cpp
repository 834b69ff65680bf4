#include "mesh/plate_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/first_touch.h"
#include "platform/parallel_for.h"

namespace torlek::solver {
namespace {

// A ratio within this (relative) of a whole number counts as that number.
constexpr double WholeDivisionTolerance = 1e-9;
// Lattice rows (or element rows) per block when the mesh is built.
constexpr std::int64_t RowsPerBlock = 16;

// Points of the node lattice: every node sits at lattice point (I, J); the
// four-node mesh uses every point, the eight-node mesh all but element centres.
struct Lattice {
    std::int64_t columns;  // points along x
    std::int64_t rows;     // points along y
    bool serendipity;

    std::int64_t RowStart(std::int64_t row) const {
        if (!serendipity) return row * columns;
        const std::int64_t evenRowsBefore = (row + 1) / 2, oddRowsBefore = row / 2;
        return evenRowsBefore * columns + oddRowsBefore * (columns / 2 + 1);
    }
    int Node(std::int64_t column, std::int64_t row) const {
        const std::int64_t inRow = serendipity && row % 2 == 1 ? column / 2 : column;
        return static_cast<int>(RowStart(row) + inRow);
    }
};

}  // namespace

std::int64_t LineDivisions(double length, double elementSize) {
    const double ratio = length / elementSize;
    if (!(ratio <= static_cast<double>(CountLimit))) return UncountedDivisions;
    const double parts = std::ceil(ratio - WholeDivisionTolerance * std::max(1.0, ratio));
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(parts));
}

UniformGrid GridOver(const Rectangle& rectangle, std::int64_t nx, std::int64_t ny) {
    return {nx, ny, rectangle.width / static_cast<double>(nx), rectangle.height / static_cast<double>(ny)};
}

UniformGrid GridFor(const Rectangle& rectangle, double elementSize) {
    UniformGrid grid =
        GridOver(rectangle, LineDivisions(rectangle.width, elementSize), LineDivisions(rectangle.height, elementSize));
    if (grid.nx == UncountedDivisions) grid.dx = elementSize;
    if (grid.ny == UncountedDivisions) grid.dy = elementSize;
    return grid;
}

double MappedNodeCount(const UniformGrid& grid, ElementShape shape) {
    const double nx = static_cast<double>(grid.nx), ny = static_cast<double>(grid.ny);
    if (shape == ElementShape::Quad4) return (nx + 1) * (ny + 1);
    return (2 * nx + 1) * (2 * ny + 1) - nx * ny;
}

PlateMesh MapMesh(const Rectangle& rectangle, const UniformGrid& grid, ElementShape shape) {
    if (MappedNodeCount(grid, shape) > std::numeric_limits<int>::max())
        throw std::runtime_error("mesh too large to number its nodes");
    const bool serendipity = shape == ElementShape::Quad8;
    const int step = serendipity ? 2 : 1;
    const Lattice lattice{step * grid.nx + 1, step * grid.ny + 1, serendipity};

    PlateMesh plate;
    plate.rectangle = rectangle;
    plate.grid = grid;
    Mesh& mesh = plate.mesh;
    mesh.shape = shape;
    AssignTouchedOnEveryCore(mesh.nodes, static_cast<std::size_t>(MappedNodeCount(grid, shape)), Point{});
    // Relative to the centre, at (2 column - span) / (2 span) of the width:
    // a point and its mirror image across either centre line are exact
    // negatives of each other, wherever the plate lies.
    mesh.origin = {rectangle.centerX, rectangle.centerY};
    const std::int64_t xSpan = lattice.columns - 1, ySpan = lattice.rows - 1;
    const auto along = [](double length, std::int64_t point, std::int64_t span) {
        return length * (static_cast<double>(2 * point - span) / static_cast<double>(2 * span));
    };
    // Row by row on every core: each row's nodes and elements have places
    // of their own.
    ParallelFor(lattice.rows, RowsPerBlock, [&](std::int64_t firstRow, std::int64_t lastRow) {
        for (std::int64_t row = firstRow; row < lastRow; ++row) {
            const double y = along(rectangle.height, row, ySpan);
            Point* node = mesh.nodes.data() + lattice.RowStart(row);
            for (std::int64_t column = 0; column < lattice.columns; ++column) {
                if (serendipity && row % 2 == 1 && column % 2 == 1) continue;
                *node++ = {along(rectangle.width, column, xSpan), y};
            }
        }
    });

    const int nodesPerElement = NodesPerElement(shape);
    AssignTouchedOnEveryCore(mesh.connectivity,
                             static_cast<std::size_t>(grid.Elements()) * static_cast<std::size_t>(nodesPerElement), 0);
    ParallelFor(grid.ny, RowsPerBlock, [&](std::int64_t firstRow, std::int64_t lastRow) {
        for (std::int64_t j = firstRow; j < lastRow; ++j) {
            int* nodes = mesh.connectivity.data() + static_cast<std::size_t>(j * grid.nx) * nodesPerElement;
            for (std::int64_t i = 0; i < grid.nx; ++i) {
                const std::int64_t c = step * i, r = step * j;
                const int corners[4] = {lattice.Node(c, r), lattice.Node(c + step, r), lattice.Node(c + step, r + step),
                                        lattice.Node(c, r + step)};
                nodes = std::copy(corners, corners + 4, nodes);
                if (serendipity) {
                    const int midSides[4] = {lattice.Node(c + 1, r), lattice.Node(c + 2, r + 1),
                                             lattice.Node(c + 1, r + 2), lattice.Node(c, r + 1)};
                    nodes = std::copy(midSides, midSides + 4, nodes);
                }
            }
        }
    });

    const std::int64_t lastColumn = lattice.columns - 1, lastRow = lattice.rows - 1;
    for (std::int64_t column = 0; column <= lastColumn; ++column) {
        plate.lineNodes[0].push_back(lattice.Node(column, 0));
        plate.lineNodes[2].push_back(lattice.Node(lastColumn - column, lastRow));
    }
    for (std::int64_t row = 0; row <= lastRow; ++row) {
        plate.lineNodes[1].push_back(lattice.Node(lastColumn, row));
        plate.lineNodes[3].push_back(lattice.Node(0, lastRow - row));
    }
    return plate;
}

}  // namespace torlek::solver
