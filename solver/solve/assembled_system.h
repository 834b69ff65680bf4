#pragma once
// The stiffness matrix of the free degrees of freedom and the forces on
// them, assembled once into compressed rows: the system the direct solve
// factorises, and the same system handed to another solver (the
// algebraic-multigrid comparison).

#include <Eigen/SparseCore>

#include <vector>

#include "solve/static_problem.h"

namespace torlek::solver {

struct AssembledSystem {
    // Per degree of freedom of the mesh: its equation, or -1 where it is held.
    std::vector<int> equation;
    // Free by free, both triangles, compressed rows with sorted columns.
    Eigen::SparseMatrix<double, Eigen::RowMajor, int> stiffness;
    std::vector<double> load;  // per equation
};

// Assembles row by row into space reserved from the element counts, with no
// triplet list: the peak stays near the matrix itself, so that the largest
// meshes fit. The element matrices are element_stiffnesses.h's, those the
// reactions and the check take; each entry is the sum of its elements'
// terms in element order.
// Throws std::runtime_error when an element matrix cannot be made.
AssembledSystem AssembleSystem(const StaticProblem& problem);

// A solution of the equations spread over every degree of freedom of the
// mesh, zero where held.
std::vector<double> SpreadToDofs(const AssembledSystem& system, const std::vector<double>& solution);

}  // namespace torlek::solver
