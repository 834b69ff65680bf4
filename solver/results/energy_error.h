#pragma once
// How good is the mesh: the structural energy error of the stresses, as the
// real solver's users know it (SEPC). The averaged nodal stresses form a
// continuous field; each element's own stresses jump across its edges. The
// energy of the difference, against the strain energy, estimates the
// discretisation error in the energy norm (Zienkiewicz and Zhu).

#include <vector>

#include "elements/plane_stress.h"

namespace torlek::solver {

struct EnergyError {
    double errorEnergy = 0;   // e: sum over elements of 1/2 int (ds . D^-1 ds) dA, J per unit thickness
    double strainEnergy = 0;  // U = u . K u / 2, from the element stresses at their Gauss points
    // 100 sqrt(e / (U + e)): 0 where the element stresses are already continuous.
    double Percent() const;
};

// ds = averaged nodal stress minus the element's own nodal stress, both
// interpolated over the element by its shape functions; integrated by 3x3
// Gauss points. `averagedNodal` holds one stress per mesh node.
EnergyError EstimateEnergyError(const Mesh& mesh, const Material& material, const std::vector<double>& displacements,
                                const std::vector<Stress>& averagedNodal);

}  // namespace torlek::solver
