#pragma once
// The files a solve leaves beside the listing: the model and its results as a
// VTK XML unstructured grid (file.vtu, opened by ParaView), and a picture of
// the deformed mesh coloured by von Mises stress (file.svg).

#include <cstdint>
#include <ostream>
#include <vector>

#include "plane_stress.h"
#include "static_solve.h"

namespace torlek::solver {

struct ResultSet {
    const Mesh* mesh = nullptr;
    const std::vector<double>* displacements = nullptr;  // 2 per node; null before solve
    const StressField* stresses = nullptr;               // null before solve
    // Element counts of a mapped mesh (element (i, j) = j * gridX + i), or 0
    // when the mesh is not one; lets a large mesh be drawn coarser.
    std::int64_t gridX = 0;
    std::int64_t gridY = 0;
};

// VTK XML UnstructuredGrid, version 1.0, little-endian, UInt64 headers, all
// arrays in one raw appended block. Points (Float64 x, y, 0); cells Int64
// connectivity and offsets, UInt8 types (9 quad, 23 quadratic quad). With
// results: point data "displacement" (Float64, 3 components, z = 0) and
// "SX", "SY", "SXY", "SEQV" (Float64, Pa, nodal means); cell data the same
// four at the element centres.
void WriteVtu(std::ostream& out, const ResultSet& results);

// The deformed mesh, magnified so that the largest displacement is a tenth
// of the model's larger side, cells filled by von Mises stress on a colour
// scale with a labelled colour bar (MPa); the undeformed outline dashed. A
// mesh too large to draw cell by cell is drawn on a coarser grid of cells,
// each coloured by the stresses it covers, and the picture says so.
void WriteSvg(std::ostream& out, const ResultSet& results, const char* title);

}  // namespace torlek::solver
