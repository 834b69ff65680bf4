#include "results/result_set.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/parallel_for.h"

namespace torlek::solver {
namespace {

// Node numbers per block of the check.
constexpr std::int64_t CheckBlock = 1 << 18;

}  // namespace

void CheckResultSet(const ResultSet& results, const char* file) {
    const auto refuse = [file](const char* cause) { throw std::runtime_error(std::string(file) + ": " + cause); };
    if (!results.mesh) refuse("no mesh given");
    const Mesh& mesh = *results.mesh;
    const std::size_t nodeCount = mesh.nodes.size();
    const std::size_t elementCount = mesh.ElementCount();
    if (mesh.connectivity.size() % NodesPerElement(mesh.shape) != 0)
        refuse("the connectivity is not a whole number of elements");
    // On every core, in fixed blocks.
    const bool inRange =
        ParallelAllOf(static_cast<std::int64_t>(mesh.connectivity.size()), CheckBlock, [&](std::int64_t k) {
            const int node = mesh.connectivity[static_cast<std::size_t>(k)];
            return node >= 0 && static_cast<std::size_t>(node) < nodeCount;
        });
    if (!inRange) refuse("an element refers to a node that does not exist");
    if (results.displacements && results.displacements->size() != 2 * nodeCount)
        refuse("the displacements are not two per node");
    if (const StressField* stresses = results.stresses) {
        if (stresses->centroid.size() != elementCount || stresses->nodal.size() != nodeCount)
            refuse("the stresses are not one per element and one per node");
        if (stresses->centroidVonMises.size() != elementCount || stresses->nodalVonMises.size() != nodeCount)
            refuse("the von Mises stresses are not one per element and one per node");
    }
}

}  // namespace torlek::solver
