#include "results/nodal_stresses.h"

#include "mesh/element_rounds.h"
#include "platform/first_touch.h"
#include "platform/parallel_for.h"
#include "results/element_recovery.h"

namespace torlek::solver {
namespace {

// Nodes (or elements) per block of the passes over them.
constexpr std::int64_t StressBlockNodes = 16384;

// The centre stresses of elements [first, last) and their nodal stresses
// added into the sums at their nodes.
template <int Nodes>
void AddElementStresses(const Mesh& mesh, const ElementRecoveries& recoveries, const std::vector<double>& displacements,
                        std::size_t first, std::size_t last, StressField& field, std::vector<int>& sharing) {
    double elementDisplacements[MaxElementDofs];
    ShapeRecovery scratch;
    for (std::size_t e = first; e < last; ++e) {
        const ShapeRecovery& recovery = recoveries.Of(e, scratch);
        GatherDisplacements(mesh, e, displacements, elementDisplacements);
        const RecoveredStresses<Nodes, RecoveredPoints::NodesAndCentre> stresses(recovery, elementDisplacements);
        field.centroid[e] = stresses.Centre();
        field.centroidVonMises[e] = field.centroid[e].VonMises();
        const int* nodes = mesh.ElementNodes(e);
        for (int i = 0; i < Nodes; ++i) {
            const Stress s = stresses.AtNode(i);
            Stress& sum = field.nodal[nodes[i]];
            sum.sx += s.sx, sum.sy += s.sy, sum.sxy += s.sxy;
            ++sharing[nodes[i]];
        }
    }
}

}  // namespace

StressField RecoverStresses(const Mesh& mesh, const Material& material, const std::vector<double>& displacements) {
    StressField field;
    AssignTouchedOnEveryCore(field.centroid, mesh.ElementCount(), Stress{});
    AssignTouchedOnEveryCore(field.nodal, mesh.nodes.size(), Stress{});
    AssignTouchedOnEveryCore(field.centroidVonMises, mesh.ElementCount(), 0.0);
    AssignTouchedOnEveryCore(field.nodalVonMises, mesh.nodes.size(), 0.0);
    std::vector<int> sharing;
    AssignTouchedOnEveryCore(sharing, mesh.nodes.size(), 0);
    const ElementRecoveries recoveries(mesh, material);
    // Blocks of one round share no node, so they add into the nodal sums side
    // by side, in an order that does not depend on the threads.
    ElementRounds(mesh).ForEach([&](std::size_t first, std::size_t last) {
        if (mesh.shape == ElementShape::Quad4)
            AddElementStresses<4>(mesh, recoveries, displacements, first, last, field, sharing);
        else
            AddElementStresses<8>(mesh, recoveries, displacements, first, last, field, sharing);
    });
    ParallelFor(static_cast<std::int64_t>(mesh.nodes.size()), StressBlockNodes,
                [&](std::int64_t first, std::int64_t last) {
                    for (std::int64_t n = first; n < last; ++n) {
                        Stress& s = field.nodal[n];
                        if (sharing[n] != 0) s.sx /= sharing[n], s.sy /= sharing[n], s.sxy /= sharing[n];
                        field.nodalVonMises[n] = s.VonMises();
                    }
                });
    return field;
}

void StressField::FindVonMises() {
    const auto equivalents = [](const std::vector<Stress>& stresses, std::vector<double>& vonMises) {
        vonMises.resize(stresses.size());
        ParallelFor(static_cast<std::int64_t>(stresses.size()), StressBlockNodes,
                    [&](std::int64_t first, std::int64_t last) {
                        for (std::int64_t k = first; k < last; ++k) vonMises[k] = stresses[k].VonMises();
                    });
    };
    equivalents(centroid, centroidVonMises);
    equivalents(nodal, nodalVonMises);
}

}  // namespace torlek::solver
