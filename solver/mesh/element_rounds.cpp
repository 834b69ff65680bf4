#include "mesh/element_rounds.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/parallel_for.h"

namespace torlek::solver {
namespace {

// The shortest block tried, and how many blocks a round should have at
// least to be worth sharing out.
constexpr std::size_t ShortestBlock = 2048;
constexpr std::size_t FewestBlocks = 4;

struct NodeRange {
    int least = std::numeric_limits<int>::max();
    int most = std::numeric_limits<int>::min();
};

// Whether blocks of this length keep each block's nodes before those of the
// block two on.
bool Separates(const Mesh& mesh, std::size_t elements, std::size_t length) {
    const int nodesPerElement = NodesPerElement(mesh.shape);
    const auto blockLength = static_cast<std::int64_t>(length);
    const std::vector<NodeRange> ranges =
        ParallelParts(static_cast<std::int64_t>(elements), blockLength, [&](std::int64_t first, std::int64_t last) {
            // The block's elements' nodes lie side by side in the connectivity.
            NodeRange range;
            const int* nodes = mesh.ElementNodes(static_cast<std::size_t>(first));
            const int* end = nodes + (last - first) * nodesPerElement;
            for (; nodes < end; ++nodes) {
                range.least = std::min(range.least, *nodes);
                range.most = std::max(range.most, *nodes);
            }
            return range;
        });
    for (std::size_t b = 0; b + 2 < ranges.size(); ++b)
        if (!(ranges[b].most < ranges[b + 2].least)) return false;
    return true;
}

}  // namespace

ElementRounds::ElementRounds(const Mesh& mesh) : elements_(mesh.ElementCount()), blockLength_(elements_) {
    if (mesh.elementRoundsBlock != 0) {
        blockLength_ = mesh.elementRoundsBlock;
        return;
    }
    for (std::size_t length = ShortestBlock; length * FewestBlocks <= elements_; length *= 2) {
        if (Separates(mesh, elements_, length)) {
            blockLength_ = length;
            break;
        }
    }
}

void MarkElementRounds(Mesh& mesh) {
    mesh.elementRoundsBlock = 0;
    mesh.elementRoundsBlock = ElementRounds(mesh).BlockLength();
}

void ElementRounds::ForEach(const std::function<void(std::size_t first, std::size_t last)>& body) const {
    if (elements_ == 0) return;
    const std::size_t blocks = (elements_ + blockLength_ - 1) / blockLength_;
    for (std::size_t round = 0; round < 2; ++round) {
        const std::size_t inRound = (blocks + 1 - round) / 2;
        ParallelFor(static_cast<std::int64_t>(inRound), 1, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t k = first; k < last; ++k) {
                const std::size_t start = (2 * static_cast<std::size_t>(k) + round) * blockLength_;
                body(start, std::min(elements_, start + blockLength_));
            }
        });
    }
}

}  // namespace torlek::solver
