#pragma once
// The listing's summary of a solved plate: the model, the solution and its
// check, the displacements, reactions and stresses, and the mesh's quality.

#include <ostream>

#include "run/plate_analysis.h"

namespace torlek::solver {

// The MODEL, SOLUTION, DISPLACEMENTS, REACTIONS, STRESSES and MESH QUALITY
// sections of the listing.
void PrintSummary(std::ostream& out, const PlateModel& model, const PlateResults& results);

}  // namespace torlek::solver
