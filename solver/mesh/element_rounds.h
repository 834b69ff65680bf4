#pragma once
// Work over a mesh's elements on every core where each element adds into
// sums at its nodes. The elements go in contiguous blocks, in two rounds:
// the even-numbered blocks side by side, then the odd-numbered ones. The
// blocks are made long enough that every node of a block comes before every
// node of the block two on (a mapped mesh numbered row by row needs a
// little over a row of elements), so blocks of one round share no node.
// Each node's sum is then added in an order fixed by the mesh alone, on any
// number of threads. A mesh that no block length separates this way is
// worked in one block, on one thread.

#include <cstddef>
#include <functional>

#include "elements/plane_stress.h"

namespace torlek::solver {

class ElementRounds {
  public:
    // The rounds of mesh.elementRoundsBlock where it is set, else worked out.
    explicit ElementRounds(const Mesh& mesh);

    // Calls body(first, last) once for each block [first, last) of elements.
    void ForEach(const std::function<void(std::size_t first, std::size_t last)>& body) const;

    std::size_t BlockLength() const { return blockLength_; }

  private:
    std::size_t elements_ = 0;
    std::size_t blockLength_ = 0;
};

// Sets mesh.elementRoundsBlock to the block length ElementRounds works out:
// the rounds found once for a mesh that is built, for every pass after it.
void MarkElementRounds(Mesh& mesh);

}  // namespace torlek::solver
