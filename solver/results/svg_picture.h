#pragma once
// A picture of the solved plate (file.svg): the deformed mesh coloured by von
// Mises stress.

#include <ostream>

#include "results/result_set.h"
#include "mesh/uniform_grid.h"

namespace torlek::solver {

// The deformed mesh of the grid, magnified so that the largest displacement
// is a tenth of the model's larger side, cells filled by von Mises stress on
// a colour scale with a labelled colour bar (MPa); the undeformed outline
// dashed. A grid too large to draw cell by cell is drawn in blocks of
// elements, each coloured by the largest stress it holds, and the picture
// says so. Throws std::runtime_error if the grid does not match the mesh.
void WriteSvg(std::ostream& out, const ResultSet& results, const UniformGrid& grid, const char* title);

}  // namespace torlek::solver
