#pragma once
// Stresses recovered from a displacement field: each element's stress at its
// centre, and at each node the elements' nodal stresses (extrapolated from
// their Gauss points) averaged over the elements that share the node, as the
// real solver reports them by default.

#include <vector>

#include "elements/plane_stress.h"

namespace torlek::solver {

struct StressField {
    std::vector<Stress> centroid;  // per element
    // Per node: the elements' nodal stresses (extrapolated from their Gauss
    // points), averaged over the elements that share the node.
    std::vector<Stress> nodal;
    // Their von Mises equivalents, worked out once for every reader. A
    // stress with a component that is not finite has an equivalent that is
    // not finite either (NaN or infinite).
    std::vector<double> centroidVonMises;
    std::vector<double> nodalVonMises;

    // Both equivalents from the stresses, for a field not made by
    // RecoverStresses.
    void FindVonMises();
};
StressField RecoverStresses(const Mesh& mesh, const Material& material, const std::vector<double>& displacements);

}  // namespace torlek::solver
