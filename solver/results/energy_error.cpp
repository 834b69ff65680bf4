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

Stress Interpolate(const double* shape, const Stress* values, int count) {
    Stress s;
    for (int i = 0; i < count; ++i) {
        s.sx += shape[i] * values[i].sx;
        s.sy += shape[i] * values[i].sy;
        s.sxy += shape[i] * values[i].sxy;
    }
    return s;
}

}  // namespace

double EnergyError::Percent() const {
    const double total = strainEnergy + errorEnergy;
    return total > 0 ? 100 * std::sqrt(errorEnergy / total) : 0;
}

EnergyError EstimateEnergyError(const Mesh& mesh, const Material& material, const std::vector<double>& displacements,
                                const std::vector<Stress>& averagedNodal) {
    const int nodesPerElement = NodesPerElement(mesh.shape);
    const std::size_t elements = mesh.ElementCount();
    const ElementRecoveries recoveries(mesh, material);
    // Sums over fixed blocks of elements, added in block order: the same
    // bits on any number of threads.
    const std::vector<EnergyError> blocks =
        ParallelParts(static_cast<std::int64_t>(elements), BlockElements, [&](std::int64_t first, std::int64_t last) {
            EnergyError sums;
            double elementDisplacements[MaxElementDofs];
            ShapeRecovery scratch;
            for (auto e = static_cast<std::size_t>(first); e < static_cast<std::size_t>(last); ++e) {
                const ShapeRecovery& recovery = recoveries.Of(e, scratch);
                const int* nodes = mesh.ElementNodes(e);
                GatherDisplacements(mesh, e, displacements, elementDisplacements);
                Stress difference[MaxElementNodes];
                for (int i = 0; i < nodesPerElement; ++i) {
                    const Stress own = StressFrom(recovery.atNodes[i], recovery.dofs, elementDisplacements);
                    const Stress& averaged = averagedNodal[static_cast<std::size_t>(nodes[i])];
                    difference[i] = {averaged.sx - own.sx, averaged.sy - own.sy, averaged.sxy - own.sxy};
                }
                for (int q = 0; q < EnergyQuadraturePoints; ++q)
                    sums.errorEnergy +=
                        recovery.quadratureWeight[q] *
                        StrainEnergyDensity(Interpolate(recovery.quadratureShape[q], difference, nodesPerElement),
                                            material);
                // The strain energy as the stiffness integrates it: u . K u / 2.
                for (int g = 0; g < 4; ++g)
                    sums.strainEnergy +=
                        recovery.gaussAreaScale[g] *
                        StrainEnergyDensity(StressFrom(recovery.atGaussPoints[g], recovery.dofs, elementDisplacements),
                                            material);
            }
            return sums;
        });
    EnergyError result;
    for (const EnergyError& sums : blocks) {
        result.errorEnergy += sums.errorEnergy;
        result.strainEnergy += sums.strainEnergy;
    }
    return result;
}

}  // namespace torlek::solver
