#pragma once
// The model and its results as a VTK XML unstructured grid (file.vtu, opened
// by ParaView).

#include <ostream>
#include <string>

#include "results/result_set.h"

namespace torlek::solver {

// VTK XML UnstructuredGrid, version 1.0, little-endian, UInt64 headers, all
// arrays in one raw appended block. Points (Float64 x, y, 0); cells Int64
// connectivity and offsets, UInt8 types (9 quad, 23 quadratic quad). With
// results: point data "displacement" (Float64, 3 components, z = 0) and
// "SX", "SY", "SXY", "SEQV" (Float64, Pa, nodal means); cell data the same
// four at the element centres. A non-empty `runName` (UTF-8) goes in the
// grid's field data as the String array "TORLEK run", so that the file says
// which run wrote it.
void WriteVtu(std::ostream& out, const ResultSet& results, const std::string& runName = {});

}  // namespace torlek::solver
