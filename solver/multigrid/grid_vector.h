#pragma once
// What the multigrid's levels share (internal to multigrid/): the index
// type, the fixed blocks that whole-vector and row passes go in, the vector
// of two values per node with zero margins, a node's held degrees of
// freedom as bits, and its 2 x 2 diagonal block's inverse.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/double_pair.h"
#include "platform/first_touch.h"
#include "platform/parallel_for.h"

namespace torlek::solver::multigrid {

using Index = std::int64_t;

// A 2 x 2 block of a stencil, laid out as BlockEntry says, for products of pairs.
constexpr int BlockSize = 4;

// Held degrees of freedom of a node, as bits.
constexpr unsigned char HeldX = 1;
constexpr unsigned char HeldY = 2;
constexpr int HeldPatterns = 4;
// Per held pattern, 1 for each free degree of freedom and 0 for each held one:
// multiplying rather than branching keeps the x and y rows together.
constexpr double FreeFactors[HeldPatterns][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};

// out at node n: the product y (or b - y, with the right-hand side), zero at
// the node's held degrees of freedom.
inline void StoreFree(unsigned char held, Index n, const double* b, bool withRhs, DoublePair y, double* out) {
    if (withRhs) y = DoublePair::Load(b + 2 * n) - y;
    (DoublePair::Load(FreeFactors[held]) * y).Store(out + 2 * n);
}

// Whole-vector passes go in blocks of this many values; sums add the
// blocks' partial sums in order, whatever the number of threads.
constexpr Index VectorBlock = 16384;
// Stencil passes go in blocks of rows holding about as many values, or
// fewer so that a coarse level still has about RowBlocksWanted blocks for
// the threads, but not fewer than MinBlockValues, below which a block costs
// more to hand out than to work.
constexpr Index RowBlocksWanted = 64;
constexpr Index MinBlockValues = 1024;
inline Index RowBlock(Index rowValues, Index rows) {
    const Index values = std::max<Index>(1, rowValues);
    const Index most = std::max<Index>(1, VectorBlock / values);
    const Index least = std::max<Index>(1, MinBlockValues / values);
    return std::clamp(rows / RowBlocksWanted, least, std::max(least, most));
}

// values[0, count) = 0, in parallel: also where a vector's pages are first
// touched, so that the system maps them on every core's behalf at once.
inline void Clear(double* values, Index count) {
    ParallelFor(count, VectorBlock, [&](Index first, Index last) { std::fill(values + first, values + last, 0.0); });
}

// The zero margin, in nodes each side, of a vector on a grid of rows of
// rowNodes nodes whose stencil reaches `reach` rows and nodes each way
// (Index for a vector, double for an estimate).
template <typename Count>
Count GridMargin(Count rowNodes, int reach = 1) {
    return static_cast<Count>(reach) * (rowNodes + 1);
}

// A vector of two values per node with a zero margin of marginNodes nodes
// on each side, so that a stencil may read its whole neighbourhood at the
// edges without checks (the stencil's weights there are zero).
class GridVector {
  public:
    void Allocate(Index nodes, Index marginNodes) {
        Reserve(nodes, marginNodes);
        ClearAll();
    }
    // Takes the memory without touching it; ClearAll() before use.
    void Reserve(Index nodes, Index marginNodes) {
        margin_ = 2 * marginNodes;
        size_ = 2 * nodes + 2 * margin_;
        values_.reset(new double[static_cast<std::size_t>(size_)]);
    }
    // Zeroes the whole vector margins and all: where a fresh vector's pages
    // are first touched (platform/first_touch.h).
    void ClearAll() { ZeroOnEveryCore(values_.get(), static_cast<std::size_t>(size_) * sizeof(double)); }
    void Release() {
        values_.reset();
        size_ = margin_ = 0;
    }
    double* Data() { return values_.get() + margin_; }
    const double* Data() const { return values_.get() + margin_; }
    // Every value including the zero margins, for whole-vector arithmetic.
    double* All() { return values_.get(); }
    const double* All() const { return values_.get(); }
    Index Size() const { return size_; }

    static double Bytes(double nodes, double marginNodes) { return sizeof(double) * (2 * nodes + 4 * marginNodes); }

  private:
    std::unique_ptr<double[]> values_;
    Index size_ = 0;
    Index margin_ = 0;
};

// Per held pattern, the inverse of a node's diagonal block with the held
// degrees of freedom dropped; zero where both are held.
inline void InvertDiagonalBlock(const double* d, double* inverse) {
    const double a00 = d[BlockEntry(0, 0)], a10 = d[BlockEntry(1, 0)], a01 = d[BlockEntry(0, 1)],
                 a11 = d[BlockEntry(1, 1)];
    const double det = a00 * a11 - a01 * a10;
    std::fill(inverse, inverse + HeldPatterns * BlockSize, 0.0);
    // Nothing held.
    inverse[BlockEntry(0, 0)] = a11 / det;
    inverse[BlockEntry(1, 0)] = -a10 / det;
    inverse[BlockEntry(0, 1)] = -a01 / det;
    inverse[BlockEntry(1, 1)] = a00 / det;
    inverse[HeldX * BlockSize + BlockEntry(1, 1)] = 1 / a11;  // only y free
    inverse[HeldY * BlockSize + BlockEntry(0, 0)] = 1 / a00;  // only x free
}

inline double Dot(const double* x, const double* y, Index count) {
    return ParallelSum(count, VectorBlock, [&](Index first, Index last) {
        double sum = 0;
        for (Index k = first; k < last; ++k) sum += x[k] * y[k];
        return sum;
    });
}

inline double Dot(const GridVector& a, const GridVector& b) { return Dot(a.All(), b.All(), a.Size()); }

}  // namespace torlek::solver::multigrid
