#include "results/energy_error.h"

#include "platform/parallel_for.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace torlek::solver {

namespace {

// 3x3 Gauss points: exact for the difference of two fields in the element's
// shape functions on a parallelogram, four-node or eight-node.
constexpr double GaussPoints[3] = {-0.7745966692414834, 0, 0.7745966692414834};
constexpr double GaussWeights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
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
    // Sums over fixed blocks of elements, added in block order: the same
    // bits on any number of threads.
    const std::vector<EnergyError> blocks =
        ParallelParts(static_cast<std::int64_t>(elements), BlockElements, [&](std::int64_t first, std::int64_t last) {
            EnergyError sums;
            double elementDisplacements[MaxElementDofs];
            for (auto e = static_cast<std::size_t>(first); e < static_cast<std::size_t>(last); ++e) {
                const int* nodes = mesh.ElementNodes(e);
                const ElementPoints points = GatherPoints(mesh, e);
                GatherDisplacements(mesh, e, displacements, elementDisplacements);
                const ElementNodalStresses own =
                    NodalStresses(mesh.formulation, points, material, elementDisplacements);
                Stress difference[MaxElementNodes];
                for (int i = 0; i < nodesPerElement; ++i) {
                    const Stress& averaged = averagedNodal[static_cast<std::size_t>(nodes[i])];
                    difference[i] = {averaged.sx - own.atNodes[i].sx, averaged.sy - own.atNodes[i].sy,
                                     averaged.sxy - own.atNodes[i].sxy};
                }
                for (int p = 0; p < 3; ++p) {
                    for (int q = 0; q < 3; ++q) {
                        const double xi = GaussPoints[p], eta = GaussPoints[q];
                        double shape[MaxElementNodes];
                        ShapeValues(mesh.shape, xi, eta, shape);
                        const double weight =
                            GaussWeights[p] * GaussWeights[q] * AreaScale(mesh.shape, points, xi, eta);
                        sums.errorEnergy +=
                            weight * StrainEnergyDensity(Interpolate(shape, difference, nodesPerElement), material);
                    }
                }
                // The strain energy as the stiffness integrates it: u . K u / 2.
                for (int g = 0; g < 4; ++g) {
                    const Point& at = own.gaussPoints[g];
                    sums.strainEnergy +=
                        AreaScale(mesh.shape, points, at.x, at.y) * StrainEnergyDensity(own.atGaussPoints[g], material);
                }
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
