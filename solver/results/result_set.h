#pragma once
// What the result files show: the mesh and, once solved, its displacements
// and stresses.

#include <vector>

#include "elements/plane_stress.h"
#include "results/nodal_stresses.h"
#include "solve/static_solve.h"

namespace torlek::solver {

struct ResultSet {
    const Mesh* mesh = nullptr;
    const std::vector<double>* displacements = nullptr;  // 2 per node; null before solve
    const StressField* stresses = nullptr;               // null before solve
};

// Throws std::runtime_error, naming `file`, unless every index the writers
// follow is in range: a mesh, whole elements on existing nodes, two
// displacements per node, one stress and its von Mises equivalent per
// element and per node.
void CheckResultSet(const ResultSet& results, const char* file);

}  // namespace torlek::solver
