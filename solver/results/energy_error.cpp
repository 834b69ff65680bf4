#include "results/energy_error.h"

#include "platform/parallel_for.h"
#include "results/element_recovery.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace torlek::solver {

namespace {

// Elements per block of the sums.
constexpr std::int64_t BlockElements = 4096;

// The sums over elements [first, last).
template <int Nodes>
EnergyError BlockSums(const Mesh& mesh, const ElementRecoveries& recoveries, const Material& material,
                      const std::vector<double>& displacements, const std::vector<Stress>& averagedNodal,
                      std::size_t first, std::size_t last) {
    EnergyError sums;
    const double nu = material.poissonRatio;
    double elementDisplacements[MaxElementDofs];
    ShapeRecovery scratch;
    for (std::size_t e = first; e < last; ++e) {
        const ShapeRecovery& recovery = recoveries.Of(e, scratch);
        const int* nodes = mesh.ElementNodes(e);
        GatherDisplacements(mesh, e, displacements, elementDisplacements);
        const RecoveredStresses<Nodes, RecoveredPoints::NodesAndGaussPoints> own(recovery, elementDisplacements);
        Stress difference[Nodes];
        for (int i = 0; i < Nodes; ++i) {
            const Stress& averaged = averagedNodal[static_cast<std::size_t>(nodes[i])];
            const Stress element = own.AtNode(i);
            difference[i] = {averaged.sx - element.sx, averaged.sy - element.sy, averaged.sxy - element.sxy};
        }
        // The energy of the difference interpolated by the shape functions:
        // sum_ij M_ij d_i . D^-1 d_j / 2, M the integrals of N_i N_j.
        double work = 0;
        for (int i = 0; i < Nodes; ++i) {
            Stress weighted;
            for (int j = 0; j < Nodes; ++j) {
                const double product = recovery.shapeProducts[i][j];
                weighted.sx += product * difference[j].sx;
                weighted.sy += product * difference[j].sy;
                weighted.sxy += product * difference[j].sxy;
            }
            work += difference[i].sx * (weighted.sx - nu * weighted.sy) +
                    difference[i].sy * (weighted.sy - nu * weighted.sx) +
                    2 * (1 + nu) * difference[i].sxy * weighted.sxy;
        }
        sums.errorEnergy += 0.5 * work / material.youngsModulus;
        // The strain energy as the stiffness integrates it: u . K u / 2.
        for (int g = 0; g < 4; ++g)
            sums.strainEnergy += recovery.gaussAreaScale[g] * StrainEnergyDensity(own.AtGaussPoint(g), material);
    }
    return sums;
}

}  // namespace

double EnergyError::Percent() const {
    const double total = strainEnergy + errorEnergy;
    return total > 0 ? 100 * std::sqrt(errorEnergy / total) : 0;
}

EnergyError EstimateEnergyError(const Mesh& mesh, const Material& material, const std::vector<double>& displacements,
                                const std::vector<Stress>& averagedNodal) {
    const std::size_t elements = mesh.ElementCount();
    const ElementRecoveries recoveries(mesh, material);
    // Sums over fixed blocks of elements, added in block order: the same
    // bits on any number of threads.
    const std::vector<EnergyError> blocks =
        ParallelParts(static_cast<std::int64_t>(elements), BlockElements, [&](std::int64_t first, std::int64_t last) {
            const auto begin = static_cast<std::size_t>(first), end = static_cast<std::size_t>(last);
            return mesh.shape == ElementShape::Quad4
                       ? BlockSums<4>(mesh, recoveries, material, displacements, averagedNodal, begin, end)
                       : BlockSums<8>(mesh, recoveries, material, displacements, averagedNodal, begin, end);
        });
    EnergyError result;
    for (const EnergyError& sums : blocks) {
        result.errorEnergy += sums.errorEnergy;
        result.strainEnergy += sums.strainEnergy;
    }
    return result;
}

}  // namespace torlek::solver
