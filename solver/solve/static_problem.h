#pragma once
// The linear static problem K u = f with some degrees of freedom held at
// zero: what the solves, their check and the assembled system take.

#include <vector>

#include "elements/plane_stress.h"

namespace torlek::solver {

struct StaticProblem {
    const Mesh& mesh;
    Material material;
    std::vector<unsigned char> fixed;  // per degree of freedom: 1 = held at zero
    std::vector<double> forces;        // per degree of freedom, N
};

}  // namespace torlek::solver
