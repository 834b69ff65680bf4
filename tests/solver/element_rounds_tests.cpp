#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "mesh/element_rounds.h"
#include "mesh/plate_mesh.h"

namespace torlek::solver {
namespace {

Mesh MappedMesh(std::int64_t nx, std::int64_t ny, ElementShape shape) {
    UniformGrid grid;
    grid.nx = nx, grid.ny = ny, grid.dx = 1.0 / static_cast<double>(nx), grid.dy = 1.0 / static_cast<double>(ny);
    return MapMesh({0.5, 0.5, 1, 1}, grid, shape).mesh;
}

// The blocks each round visits, in the order ForEach gives them.
struct Visit {
    std::size_t first, last;
};

std::vector<Visit> BlocksOf(const ElementRounds& rounds) {
    std::mutex mutex;
    std::vector<Visit> visits;
    rounds.ForEach([&](std::size_t first, std::size_t last) {
        const std::lock_guard<std::mutex> lock(mutex);
        visits.push_back({first, last});
    });
    return visits;
}

// Mapped meshes of either shape, wide and narrow: the blocks cover every
// element once, and the blocks of one round (even- or odd-numbered) share
// no node, so they may add into nodal sums side by side.
TEST(ElementRounds, BlocksOfOneRoundShareNoNode) {
    struct Case {
        std::int64_t nx, ny;
        ElementShape shape;
    };
    for (const Case& c : {Case{200, 100, ElementShape::Quad4}, Case{3000, 12, ElementShape::Quad4},
                          Case{7, 3000, ElementShape::Quad4}, Case{150, 90, ElementShape::Quad8}}) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny));
        const Mesh mesh = MappedMesh(c.nx, c.ny, c.shape);
        std::vector<Visit> visits = BlocksOf(ElementRounds(mesh));
        EXPECT_GE(visits.size(), 4u) << "a mapped mesh of this size should be worked in several blocks";
        std::sort(visits.begin(), visits.end(), [](const Visit& a, const Visit& b) { return a.first < b.first; });
        std::size_t next = 0;
        for (const Visit& v : visits) {
            EXPECT_EQ(v.first, next);
            next = v.last;
        }
        EXPECT_EQ(next, mesh.ElementCount());
        for (std::size_t round = 0; round < 2; ++round) {
            std::vector<int> owner(mesh.nodes.size(), -1);
            for (std::size_t b = round; b < visits.size(); b += 2) {
                for (std::size_t e = visits[b].first; e < visits[b].last; ++e) {
                    const int* nodes = mesh.ElementNodes(e);
                    for (int i = 0; i < NodesPerElement(mesh.shape); ++i) {
                        int& o = owner[static_cast<std::size_t>(nodes[i])];
                        EXPECT_TRUE(o == -1 || o == static_cast<int>(b)) << "node " << nodes[i];
                        o = static_cast<int>(b);
                    }
                }
            }
        }
    }
}

// Elements numbered in no order that keeps blocks apart (first and last
// rows taken alternately) are worked as one block.
TEST(ElementRounds, AMeshNoBlockLengthSeparatesIsOneBlock) {
    const std::int64_t nx = 100, ny = 100;
    Mesh mesh = MappedMesh(nx, ny, ElementShape::Quad4);
    std::vector<int> shuffled;
    for (std::int64_t k = 0; k < ny; ++k) {
        const std::int64_t row = k % 2 == 0 ? k / 2 : ny - 1 - k / 2;
        const int* first = mesh.ElementNodes(static_cast<std::size_t>(row * nx));
        shuffled.insert(shuffled.end(), first, first + 4 * nx);
    }
    mesh.connectivity = shuffled;
    const ElementRounds rounds(mesh);
    EXPECT_EQ(rounds.BlockLength(), mesh.ElementCount());
    const std::vector<Visit> visits = BlocksOf(rounds);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].first, 0u);
    EXPECT_EQ(visits[0].last, mesh.ElementCount());
}

// Rounds marked on the mesh once are the rounds each pass works out: the
// same block length and the same blocks, on the meshes of either kind.
TEST(ElementRounds, MarkedOnceAreTheRoundsWorkedOut) {
    struct Case {
        std::int64_t nx, ny;
        ElementShape shape;
        bool shuffled;
    };
    for (const Case& c : {Case{200, 100, ElementShape::Quad4, false}, Case{7, 3000, ElementShape::Quad4, false},
                          Case{150, 90, ElementShape::Quad8, false}, Case{100, 100, ElementShape::Quad4, true}}) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny));
        Mesh mesh = MappedMesh(c.nx, c.ny, c.shape);
        if (c.shuffled) std::reverse(mesh.connectivity.begin() + 4 * 150, mesh.connectivity.end() - 4 * 150);
        const ElementRounds worked(mesh);
        EXPECT_EQ(worked.BlockLength() == mesh.ElementCount(), c.shuffled)
            << "one block only where no length separates";
        MarkElementRounds(mesh);
        EXPECT_EQ(mesh.elementRoundsBlock, worked.BlockLength());
        const ElementRounds marked(mesh);
        EXPECT_EQ(marked.BlockLength(), worked.BlockLength());
        std::vector<Visit> a = BlocksOf(worked), b = BlocksOf(marked);
        const auto byFirst = [](const Visit& x, const Visit& y) { return x.first < y.first; };
        std::sort(a.begin(), a.end(), byFirst), std::sort(b.begin(), b.end(), byFirst);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].first, b[k].first);
            EXPECT_EQ(a[k].last, b[k].last);
        }
    }
}

}  // namespace
}  // namespace torlek::solver
