#pragma once
// Overflow and underflow, named where they happen: the element stiffness,
// the nodal loads, the displacements, the reactions and the stresses must be
// finite doubles (and the stiffness not so small that it loses its
// precision), or the run stops with what went out of range and which script
// line set the numbers it came from. The result files are written from
// checked numbers only.

#include <string>
#include <vector>

#include "elements/plane_stress.h"
#include "script/plate_model.h"

namespace torlek::solver {

// The stiffness of an element of the mesh (a mapped mesh's elements are all
// translates of the first), assembled at a node from up to four elements.
// Throws std::runtime_error when it overflows or underflows.
void CheckStiffnessRange(const ElementMatrix& stiffness, int elementDofs, const PlateModel& model);

// The nodal forces of the load on `line` (0 to 3) at its nodes: finite, and
// where the pressure is not zero, not so small that they lose precision.
void CheckLoadRange(const std::vector<double>& forces, const std::vector<int>& lineNodes, int line,
                    const PlateModel& model);

// A field of the solution, named in the message ("displacements", "reactions").
void CheckFieldFinite(const std::vector<double>& values, const char* what, const char* unit, const PlateModel& model);
[[noreturn]] void ThrowFieldOverflow(const char* what, const char* unit, const PlateModel& model);

struct StressField;
void CheckStressesFinite(const StressField& stresses, const PlateModel& model);

}  // namespace torlek::solver
