#include "multigrid/grid_multigrid.h"

#include "platform/double_pair.h"
#include "platform/parallel_for.h"
#include "mesh/plate_mesh.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace torlek::solver {
namespace {

using Index = std::int64_t;

// A node's stencil: 2 x 2 blocks (laid out as BlockEntry says, for products
// of pairs) coupling it to itself and its eight neighbours, the row below
// first, left to right.
constexpr int BlockSize = 4;
constexpr int StencilPoints = 9;
constexpr int StencilSize = StencilPoints * BlockSize;
constexpr int CentrePoint = 4;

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

// A level is solved directly once its factor is small: degrees of freedom
// times the bandwidth across the grid's narrow direction at most this (about
// a 50 x 50 grid).
constexpr double MaxCoarsestFactorEntries = 5e5;
// A direction is coarsened only while its cells are at most this many times
// longer than the other direction's: point smoothing needs near-square
// cells. A strip that may be coarsened neither way (one cell across, or
// its cells already long) is solved directly if its factor and size are at
// most the larger limits, else coarsened anyway.
constexpr double MaxCoarseningAspect = 2;
constexpr double MaxStripFactorEntries = 2e6;
constexpr double MaxStripDofs = 1e5;
constexpr int MaxIterations = 500;
// The true relative residual |f - K u| / |f| a solution may leave: this
// many times the tolerance asked for, and never less than the floor.
constexpr double TrueResidualSlack = 1e4;
constexpr double MinTrueResidualLimit = 1e-8;
// Conjugate gradients' vectors: x, r, p, and z sharing q's storage; the
// Chebyshev smoother's: its residual and direction.
constexpr int IterationVectors = 4;
constexpr int SmootherVectors = 2;
// More nodes than this would overflow the indexing long before memory ran out.
constexpr double MaxGridNodes = 1e15;
// The coarsest level's matrix: entries of its lower triangle per degree of
// freedom (at most), and bytes per entry of it while it is factorised (the
// matrix, its permuted copy, the ordering's symmetric pattern); bytes per
// entry of the factor's band.
constexpr double LowerEntriesPerDof = 10;
constexpr double CoarsestMatrixBytesPerEntry = 56;
constexpr double CoarsestFactorBytesPerEntry = 12;
// The shift of a coarsest factor that failed, against the largest diagonal.
constexpr double CoarsestShiftRatio = 1e-12;

// Whole-vector passes go in blocks of this many values; sums add the
// blocks' partial sums in order, whatever the number of threads.
constexpr Index VectorBlock = 16384;
// Stencil passes go in blocks of rows holding about as many values, or
// fewer so that a coarse level still has about RowBlocksWanted blocks for
// the threads, but not fewer than MinBlockValues, below which a block costs
// more to hand out than to work.
constexpr Index RowBlocksWanted = 64;
constexpr Index MinBlockValues = 1024;
Index RowBlock(Index rowValues, Index rows) {
    const Index values = std::max<Index>(1, rowValues);
    const Index most = std::max<Index>(1, VectorBlock / values);
    const Index least = std::max<Index>(1, MinBlockValues / values);
    return std::clamp(rows / RowBlocksWanted, least, std::max(least, most));
}

// The size of a level and the width of its first cell (the regular one), in
// fine cells; coarsening pairs cells from the left, so only the last cell of
// a row can differ.
struct LevelSize {
    Index nx = 0;
    Index ny = 0;
    Index cellX = 1;
    Index cellY = 1;
    double Nodes() const { return (static_cast<double>(nx) + 1) * (static_cast<double>(ny) + 1); }
    double Dofs() const { return 2 * Nodes(); }
    // Of a banded factor, numbered across the narrow direction first.
    double Bandwidth() const { return 2 * (static_cast<double>(std::min(nx, ny)) + 1); }
    double FactorEntries() const { return Dofs() * Bandwidth(); }
};

struct Coarsening {
    bool x = false;
    bool y = false;
};

// As PairCells: from at least two cells.
Index CoarseCells(Index cells) { return cells / 2; }

// No coarsening at all: this level is the coarsest.
Coarsening ChooseCoarsening(const LevelSize& size, const UniformGrid& grid) {
    if (size.FactorEntries() <= MaxCoarsestFactorEntries) return {};
    const double hx = static_cast<double>(size.cellX) * grid.dx;
    const double hy = static_cast<double>(size.cellY) * grid.dy;
    const Coarsening c{size.nx > 1 && hx <= MaxCoarseningAspect * hy, size.ny > 1 && hy <= MaxCoarseningAspect * hx};
    if (c.x || c.y || (size.FactorEntries() <= MaxStripFactorEntries && size.Dofs() <= MaxStripDofs)) return c;
    return {size.nx > 1, size.ny > 1};
}

std::vector<LevelSize> PlanLevels(const UniformGrid& grid) {
    std::vector<LevelSize> plan{{grid.nx, grid.ny, 1, 1}};
    for (;;) {
        const LevelSize size = plan.back();
        const Coarsening c = ChooseCoarsening(size, grid);
        if (!c.x && !c.y) break;
        LevelSize next = size;
        if (c.x) {
            next.nx = CoarseCells(size.nx);
            next.cellX *= 2;
        }
        if (c.y) {
            next.ny = CoarseCells(size.ny);
            next.cellY *= 2;
        }
        plan.push_back(next);
    }
    return plan;
}

// values[0, count) = 0, in parallel: also where a vector's pages are first
// touched, so that the system maps them on every core's behalf at once.
void Clear(double* values, Index count) {
    ParallelFor(count, VectorBlock, [&](Index first, Index last) { std::fill(values + first, values + last, 0.0); });
}

// A vector of two values per node with a zero margin of `reach` rows and
// nodes on each side, so that a stencil may read its whole neighbourhood at
// the edges without checks (the stencil's weights there are zero).
class GridVector {
  public:
    void Allocate(Index nodes, Index rowNodes, int reach = 1) {
        Reserve(nodes, rowNodes, reach);
        ClearAll();
    }
    // Takes the memory without touching it; ClearAll() before use.
    void Reserve(Index nodes, Index rowNodes, int reach = 1) {
        margin_ = 2 * static_cast<Index>(reach) * (rowNodes + 1);
        size_ = 2 * nodes + 2 * margin_;
        values_.reset(new double[static_cast<std::size_t>(size_)]);
    }
    void ClearAll() { Clear(values_.get(), size_); }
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

    static double Bytes(double nodes, double rowNodes, int reach = 1) {
        return sizeof(double) * (2 * nodes + 4 * reach * (rowNodes + 1));
    }

  private:
    std::unique_ptr<double[]> values_;
    Index size_ = 0;
    Index margin_ = 0;
};

// A grid line of a level in terms of the two nearest lines of the next
// coarser level: value = weightFirst * coarse[first] + weightNext * coarse[first + 1].
struct LineTransfer {
    Index first = 0;
    double weightFirst = 0;
    double weightNext = 0;
};

// The other way round: per line of the next coarser level, the lines of
// this level it gathers from and their weights (the transfers transposed),
// so that each coarse value is summed by one thread in a fixed order.
struct LineGather {
    std::vector<Index> start;  // per coarse line into `lines`, and one past the last
    std::vector<Index> lines;
    std::vector<double> weights;
};

LineGather Transpose(const std::vector<LineTransfer>& transfers, Index coarseLines) {
    std::vector<std::vector<std::pair<Index, double>>> perLine(static_cast<std::size_t>(coarseLines));
    for (std::size_t line = 0; line < transfers.size(); ++line) {
        const LineTransfer& t = transfers[line];
        if (t.weightFirst != 0) perLine[t.first].emplace_back(static_cast<Index>(line), t.weightFirst);
        if (t.weightNext != 0) perLine[t.first + 1].emplace_back(static_cast<Index>(line), t.weightNext);
    }
    LineGather gather;
    gather.start.push_back(0);
    for (const auto& shares : perLine) {
        for (const auto& [line, weight] : shares) {
            gather.lines.push_back(line);
            gather.weights.push_back(weight);
        }
        gather.start.push_back(static_cast<Index>(gather.lines.size()));
    }
    return gather;
}

struct Level {
    Index nx = 0;
    Index ny = 0;
    Index rowNodes = 0;
    Index nodes = 0;
    std::vector<Index> widthX;  // per cell, in fine cells
    std::vector<Index> widthY;
    std::vector<int> typeX;  // per grid line: which neighbouring cell widths it has
    std::vector<int> typeY;
    int typesX = 0;
    std::vector<double> stencils;  // StencilSize per node type (typeY * typesX + typeX)
    // Per node type and held pattern: the inverse of the diagonal block
    // (column-major) with the held degrees of freedom dropped.
    std::vector<double> relaxation;
    std::vector<unsigned char> held;       // per node, HeldX | HeldY
    std::vector<LineTransfer> toCoarserX;  // per grid line
    std::vector<LineTransfer> toCoarserY;
    LineGather coarserGatherX, coarserGatherY;
    GridVector solution, rhs;  // below the iteration's level only: it uses the iteration's vectors
    std::unique_ptr<Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>> factor;  // coarsest level only

    Index Dofs() const { return 2 * nodes; }
    int NodeType(Index i, Index j) const { return static_cast<int>(typeY[j] * typesX + typeX[i]); }
};

const double* StencilOf(const Level& level, int type) {
    return level.stencils.data() + static_cast<std::size_t>(type) * StencilSize;
}

// Element matrices of rectangles of given widths (in fine cells), made once each.
class RectangleStiffness {
  public:
    RectangleStiffness(const UniformGrid& grid, const Material& material, ElementFormulation formulation)
        : grid_(grid), material_(material), formulation_(formulation) {}

    const ElementMatrix& For(Index widthX, Index widthY) {
        const auto key = std::make_pair(widthX, widthY);
        auto found = cache_.find(key);
        if (found != cache_.end()) return found->second;
        const double w = static_cast<double>(widthX) * grid_.dx, h = static_cast<double>(widthY) * grid_.dy;
        ElementPoints points{};
        points[0] = {0, 0};
        points[1] = {w, 0};
        points[2] = {w, h};
        points[3] = {0, h};
        return cache_.emplace(key, ElementStiffness(formulation_, points, material_)).first->second;
    }

  private:
    UniformGrid grid_;
    Material material_;
    ElementFormulation formulation_;
    std::map<std::pair<Index, Index>, ElementMatrix> cache_;
};

// Each grid line gets a type for the widths of the cells either side of it
// (0 where there is none); returns the number of types.
int LineTypes(const std::vector<Index>& widths, std::vector<int>& types, std::vector<std::pair<Index, Index>>& sides) {
    std::map<std::pair<Index, Index>, int> known;
    const std::size_t cells = widths.size();
    types.resize(cells + 1);
    sides.clear();
    for (std::size_t line = 0; line <= cells; ++line) {
        const std::pair<Index, Index> side{line > 0 ? widths[line - 1] : 0, line < cells ? widths[line] : 0};
        auto found = known.find(side);
        if (found == known.end()) {
            found = known.emplace(side, static_cast<int>(sides.size())).first;
            sides.push_back(side);
        }
        types[line] = found->second;
    }
    return static_cast<int>(sides.size());
}

// Corner positions of the four-node element, counter-clockwise from the bottom left.
constexpr int CornerX[4] = {0, 1, 1, 0};
constexpr int CornerY[4] = {0, 0, 1, 1};

// Per held pattern, the inverse of a node's diagonal block with the held
// degrees of freedom dropped; zero where both are held.
void InvertDiagonalBlock(const double* d, double* inverse) {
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

void BuildStencils(Level& level, RectangleStiffness& stiffness) {
    std::vector<std::pair<Index, Index>> sidesX, sidesY;
    level.typesX = LineTypes(level.widthX, level.typeX, sidesX);
    const int typesY = LineTypes(level.widthY, level.typeY, sidesY);
    const int types = level.typesX * typesY;
    level.stencils.assign(static_cast<std::size_t>(types) * StencilSize, 0.0);
    level.relaxation.assign(static_cast<std::size_t>(types) * HeldPatterns * BlockSize, 0.0);
    for (int ty = 0; ty < typesY; ++ty) {
        for (int tx = 0; tx < level.typesX; ++tx) {
            double* stencil = level.stencils.data() + static_cast<std::size_t>(ty * level.typesX + tx) * StencilSize;
            // The up to four cells round the node, by the node's corner in each.
            const struct {
                Index widthX, widthY;
                int corner;
            } cells[4] = {{sidesX[tx].first, sidesY[ty].first, 2},
                          {sidesX[tx].second, sidesY[ty].first, 3},
                          {sidesX[tx].second, sidesY[ty].second, 0},
                          {sidesX[tx].first, sidesY[ty].second, 1}};
            for (const auto& cell : cells) {
                if (cell.widthX == 0 || cell.widthY == 0) continue;
                const ElementMatrix& k = stiffness.For(cell.widthX, cell.widthY);
                const int a = cell.corner;
                for (int b = 0; b < 4; ++b) {
                    const int point = (CornerY[b] - CornerY[a] + 1) * 3 + (CornerX[b] - CornerX[a] + 1);
                    double* block = stencil + point * BlockSize;
                    for (int r = 0; r < 2; ++r)
                        for (int c = 0; c < 2; ++c) block[BlockEntry(r, c)] += k[(2 * a + r) * 8 + 2 * b + c];
                }
            }
            InvertDiagonalBlock(
                stencil + CentrePoint * BlockSize,
                level.relaxation.data() + static_cast<std::size_t>(ty * level.typesX + tx) * HeldPatterns * BlockSize);
        }
    }
}

// Cells in pairs from the first; an odd count makes the last group three
// cells, so that every coarse cell is two or three finer cells wide and
// widths stay even across the level (a lone last cell would stay one fine
// cell wide while its neighbours double, and slow the solve).
std::vector<Index> PairCells(const std::vector<Index>& widths) {
    std::vector<Index> coarse;
    coarse.reserve(widths.size() / 2 + 1);
    for (std::size_t c = 0; c + 1 < widths.size(); c += 2) coarse.push_back(widths[c] + widths[c + 1]);
    if (widths.size() % 2 == 1) coarse.back() += widths.back();
    return coarse;
}

// Linear interpolation along one direction from the coarse lines to the fine
// lines (the coarse lines are a subset of the fine ones).
std::vector<LineTransfer> LineTransfers(const std::vector<Index>& fine, const std::vector<Index>& coarse) {
    std::vector<LineTransfer> transfers(fine.size() + 1);
    const Index coarseCells = static_cast<Index>(coarse.size());
    Index k = 0, coarseStart = 0, position = 0;
    for (std::size_t line = 0; line <= fine.size(); ++line) {
        while (k < coarseCells && position >= coarseStart + coarse[k]) coarseStart += coarse[k++];
        LineTransfer& t = transfers[line];
        if (position == coarseStart) {
            // On coarse line k; keep first + 1 a real line.
            t = k < coarseCells ? LineTransfer{k, 1, 0} : LineTransfer{k - 1, 0, 1};
        } else {
            const double next = static_cast<double>(position - coarseStart) / static_cast<double>(coarse[k]);
            t = {k, 1 - next, next};
        }
        if (line < fine.size()) position += fine[line];
    }
    return transfers;
}

// A coarse degree of freedom is held where the fine one at the same place is,
// and also where a held fine degree of freedom between coarse nodes draws on
// it: every held fine value is then interpolated from held coarse values
// only, so the coarse problem is restrained whenever the fine one is.
void MarkHeld(const Level& fine, Level& coarse) {
    coarse.held.resize(static_cast<std::size_t>(coarse.nodes));
    const LineGather& gx = fine.coarserGatherX;
    const LineGather& gy = fine.coarserGatherY;
    ParallelFor(coarse.ny + 1, RowBlock(coarse.rowNodes, coarse.ny + 1), [&](Index firstRow, Index lastRow) {
        for (Index j = firstRow; j < lastRow; ++j) {
            for (Index i = 0; i <= coarse.nx; ++i) {
                unsigned char h = 0;
                for (Index a = gy.start[j]; a < gy.start[j + 1]; ++a)
                    for (Index c = gx.start[i]; c < gx.start[i + 1]; ++c)
                        h |= fine.held[gy.lines[a] * fine.rowNodes + gx.lines[c]];
                coarse.held[j * coarse.rowNodes + i] = h;
            }
        }
    });
}

// The lower triangle of the level's stiffness matrix, column by column, with
// held degrees of freedom as identity rows and columns.
Eigen::SparseMatrix<double> LowerStiffness(const Level& level) {
    const auto dofs = static_cast<Eigen::Index>(level.Dofs());
    Eigen::SparseMatrix<double> matrix(dofs, dofs);
    matrix.reserve(static_cast<Eigen::Index>(static_cast<double>(level.Dofs()) * LowerEntriesPerDof));
    for (Index j = 0; j <= level.ny; ++j) {
        for (Index i = 0; i <= level.nx; ++i) {
            const Index m = j * level.rowNodes + i;
            const double* stencil = StencilOf(level, level.NodeType(i, j));
            for (int c = 0; c < 2; ++c) {
                const Index column = 2 * m + c;
                matrix.startVec(column);
                if (level.held[m] & (1 << c)) {
                    matrix.insertBack(column, column) = 1;
                    continue;
                }
                for (int point = 0; point < StencilPoints; ++point) {
                    const Index ni = i + point % 3 - 1, nj = j + point / 3 - 1;
                    if (ni < 0 || ni > level.nx || nj < 0 || nj > level.ny) continue;
                    const Index n = nj * level.rowNodes + ni;
                    for (int r = 0; r < 2; ++r) {
                        const Index row = 2 * n + r;
                        if (row < column || (level.held[n] & (1 << r))) continue;
                        // K(row, column) = K(column, row): node m's block towards n, entry (c, r).
                        matrix.insertBack(row, column) = stencil[point * BlockSize + BlockEntry(c, r)];
                    }
                }
            }
        }
    }
    matrix.finalize();
    return matrix;
}

// A factor that fails only through rounding (a column so slender that its
// bending stiffness is lost in the axial) is retried with a tiny shift: the
// coarse solve is only part of the preconditioner.
void FactorCoarsest(Level& level) {
    const Eigen::SparseMatrix<double> matrix = LowerStiffness(level);
    level.factor = std::make_unique<Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>>();
    const auto factored = [&] {
        level.factor->compute(matrix);
        return level.factor->info() == Eigen::Success && level.factor->vectorD().minCoeff() > 0;
    };
    if (factored()) return;
    level.factor->setShift(CoarsestShiftRatio * matrix.diagonal().cwiseAbs().maxCoeff());
    if (!factored())
        throw std::runtime_error(
            "multigrid: the coarsest grid's stiffness matrix could not be factorised "
            "(singular or too ill-conditioned)");
}

// The product of a node's stencil with the values round it. At the first
// and last node of a row the columns beyond the row may be left out: their
// weights are zero, and their memory is another row's, which a sweep may be
// writing at the time.
template <int firstColumn = -1, int lastColumn = 1>
inline DoublePair StencilProduct(const double* s, const double* x, std::ptrdiff_t row) {
    // A sum per stencil row, so that the three run side by side.
    DoublePair y[3] = {DoublePair::Zero(), DoublePair::Zero(), DoublePair::Zero()};
    for (int r = -1; r <= 1; ++r) {
        for (int c = firstColumn; c <= lastColumn; ++c)
            y[r + 1] =
                y[r + 1] + BlockTimes(s + ((r + 1) * 3 + c + 1) * BlockSize, DoublePair::Load(x + r * row + 2 * c));
    }
    return y[0] + y[1] + y[2];
}

// Row j of a level as the kernels read it, in plain pointers that the
// compiler can keep in registers along the row (through the level's vectors
// it would fetch them again after every store).
struct LevelRow {
    const double* stencils;    // per node type along the row
    const double* relaxation;  // per node type along the row, HeldPatterns blocks each
    const int* typeX;
    const unsigned char* held;  // the row's first node's
    std::ptrdiff_t rowValues;
    Index nx;

    LevelRow(const Level& level, Index j)
        : stencils(StencilOf(level, level.typeY[j] * level.typesX)),
          relaxation(level.relaxation.data() +
                     static_cast<std::size_t>(level.typeY[j] * level.typesX) * HeldPatterns * BlockSize),
          typeX(level.typeX.data()),
          held(level.held.data() + j * level.rowNodes),
          rowValues(2 * level.rowNodes),
          nx(level.nx) {}
    const double* StencilAt(Index i) const { return stencils + static_cast<std::size_t>(typeX[i]) * StencilSize; }
};

// a . b over the values of row j.
double RowProduct(const Level& level, const double* a, const double* b, Index j) {
    const Index first = 2 * j * level.rowNodes, last = first + 2 * level.rowNodes;
    double sum = 0;
    for (Index k = first; k < last; ++k) sum += a[k] * b[k];
    return sum;
}

// out = b - K x, or K x without b; zero at held degrees of freedom. x must
// be zero at held degrees of freedom. Returns x . out if asked (summed as
// each row is done, which saves reading both again), else 0.
// Row j of b - K x, or of K x without b, into outRow (the row's values only).
template <bool withRhs>
void StencilRow(const Level& level, const double* b, const double* x, Index j, double* outRow) {
    const LevelRow row(level, j);
    const Index offset = 2 * j * level.rowNodes;
    const double* bRow = withRhs ? b + offset : nullptr;
    const double* xRow = x + offset;
    for (Index i = 0; i <= row.nx; ++i)
        StoreFree(row.held[i], i, bRow, withRhs, StencilProduct(row.StencilAt(i), xRow + 2 * i, row.rowValues), outRow);
}

template <bool withRhs, bool sumProduct = false>
double StencilPass(const Level& level, const double* b, const double* x, double* out) {
    return ParallelSum(level.ny + 1, RowBlock(2 * level.rowNodes, level.ny + 1),
                       [&, b, x, out](Index firstRow, Index lastRow) {
                           double product = 0;
                           for (Index j = firstRow; j < lastRow; ++j) {
                               StencilRow<withRhs>(level, b, x, j, out + 2 * j * level.rowNodes);
                               if (sumProduct) product += RowProduct(level, x, out, j);
                           }
                           return product;
                       });
}

void Multiply(const Level& level, const double* x, double* out) { StencilPass<false>(level, nullptr, x, out); }

// out = K x, returning x . out.
double MultiplyAndProduct(const Level& level, const double* x, double* out) {
    return StencilPass<false, true>(level, nullptr, x, out);
}

// One block Gauss-Seidel sweep over the nodes in four colours (by the
// parity of the column and the row): nodes of one colour do not couple, so
// the result does not depend on the order within a colour or on the
// threads. Forwards the colours run 0 to 3, backwards 3 to 0, which keeps
// the V-cycle symmetric. A forward sweep starts from x = 0.
enum class Sweep { ForwardFromZero, Backward };

// Relaxes node i of the row: x += D^-1 (b - K x) there; b and x start at
// the row's first node.
template <bool neighboursZero, int firstColumn = -1, int lastColumn = 1>
inline void RelaxNode(const LevelRow& row, const double* b, double* x, Index i) {
    DoublePair r = DoublePair::Load(b + 2 * i);
    if (!neighboursZero) r = r - StencilProduct<firstColumn, lastColumn>(row.StencilAt(i), x + 2 * i, row.rowValues);
    const double* d =
        row.relaxation + (static_cast<std::size_t>(row.typeX[i]) * HeldPatterns + row.held[i]) * BlockSize;
    (DoublePair::Load(x + 2 * i) + BlockTimes(d, r)).Store(x + 2 * i);
}

// Relaxes the nodes of row j in columns of the given parity.
template <bool neighboursZero>
inline void RelaxRowNodes(const Level& level, const double* b, double* x, Index j, Index parity) {
    const LevelRow row(level, j);
    const Index offset = 2 * j * level.rowNodes;
    b += offset;
    x += offset;
    Index i = parity;
    if (i == 0) {
        RelaxNode<neighboursZero, 0, 1>(row, b, x, 0);
        i += 2;
    }
    for (; i < row.nx; i += 2) RelaxNode<neighboursZero>(row, b, x, i);
    if (i == row.nx) RelaxNode<neighboursZero, -1, 0>(row, b, x, i);
}

// Row j's two colours in the sweep's order. In a forward sweep from zero
// the first colour of an even row still sees zeros all round.
template <Sweep direction>
inline void RelaxRow(const Level& level, const double* b, double* x, Index j) {
    if (direction == Sweep::ForwardFromZero) {
        if (j % 2 == 0)
            RelaxRowNodes<true>(level, b, x, j, 0);
        else
            RelaxRowNodes<false>(level, b, x, j, 0);
        RelaxRowNodes<false>(level, b, x, j, 1);
    } else {
        RelaxRowNodes<false>(level, b, x, j, 1);
        RelaxRowNodes<false>(level, b, x, j, 0);
    }
}

// The sweep in one pass over memory: rows go in blocks that start on even
// rows, and each block relaxes a row of the later row parity as soon as
// both its neighbouring rows are done, which is the colour order row by row
// (a row couples only to the rows either side). The rows that neighbour
// another block (forwards its last odd row, backwards its first even row)
// wait for a second pass over the block boundaries.
//
// Returns b . x over the level if asked, else 0: each row is relaxed once in
// a sweep, so its product is summed as soon as it is done.
template <Sweep direction, bool sumProduct = false>
double Relax(const Level& level, const double* b, double* x) {
    const Index rows = level.ny + 1;
    const Index block = 2 * ((RowBlock(2 * level.rowNodes, rows) + 1) / 2);
    const auto relaxRow = [&](Index j) {
        RelaxRow<direction>(level, b, x, j);
        return sumProduct ? RowProduct(level, b, x, j) : 0.0;
    };
    const double inside = ParallelSum(rows, block, [&](Index first, Index last) {
        double product = 0;
        if (direction == Sweep::ForwardFromZero) {
            for (Index j = first; j < last; ++j) {
                if (j % 2 == 1) continue;
                product += relaxRow(j);
                if (j - 1 > first) product += relaxRow(j - 1);
            }
            if (last == rows && (last - 1) % 2 == 1) product += relaxRow(last - 1);
        } else {
            for (Index j = last - 1; j >= first; --j) {
                if (j % 2 == 0) continue;
                product += relaxRow(j);
                if (j + 1 < last) product += relaxRow(j + 1);
            }
            if (first == 0) product += relaxRow(0);
        }
        return product;
    });
    // Forwards the row below each later block's first row, backwards that first row.
    const Index boundaries = (rows - 1) / block;
    const double between = ParallelSum(boundaries, std::max<Index>(1, block / 4), [&](Index first, Index last) {
        double product = 0;
        for (Index k = first; k < last; ++k) {
            const Index start = (k + 1) * block;
            product += relaxRow(direction == Sweep::ForwardFromZero ? start - 1 : start);
        }
        return product;
    });
    return inside + between;
}

// Fine rows of residual a block of coarse rows keeps at once: a coarse row
// gathers from at most five (a last cell three fine cells wide).
constexpr Index ResidualRingRows = 8;

// coarse = (interpolation)^T (b - K x), zero at held coarse degrees of
// freedom. The residual is formed a fine row at a time, as the coarse rows
// that gather from it come to it, in a ring of rows per thread, and never
// stored whole: a fine row that two blocks of coarse rows share is formed
// by each.
void RestrictResidual(const Level& fine, const double* b, const double* x, const Level& coarse, double* out) {
    const LineGather& gx = fine.coarserGatherX;
    const LineGather& gy = fine.coarserGatherY;
    const Index rowValues = 2 * fine.rowNodes;
    ParallelFor(coarse.ny + 1, RowBlock(2 * coarse.rowNodes, coarse.ny + 1), [&](Index firstRow, Index lastRow) {
        thread_local std::vector<double> ring;
        ring.resize(static_cast<std::size_t>(ResidualRingRows * rowValues));
        Index inSlot[ResidualRingRows];
        std::fill(inSlot, inSlot + ResidualRingRows, Index{-1});
        const auto residualRow = [&](Index fineRow) {
            double* slot = ring.data() + (fineRow % ResidualRingRows) * rowValues;
            if (inSlot[fineRow % ResidualRingRows] != fineRow) {
                StencilRow<true>(fine, b, x, fineRow, slot);
                inSlot[fineRow % ResidualRingRows] = fineRow;
            }
            return slot;
        };
        for (Index j = firstRow; j < lastRow; ++j) {
            const double* rows[ResidualRingRows];
            for (Index a = gy.start[j]; a < gy.start[j + 1]; ++a) rows[a - gy.start[j]] = residualRow(gy.lines[a]);
            for (Index i = 0; i <= coarse.nx; ++i) {
                double sum0 = 0, sum1 = 0;
                for (Index a = gy.start[j]; a < gy.start[j + 1]; ++a) {
                    const double* rowValuesAt = rows[a - gy.start[j]];
                    double line0 = 0, line1 = 0;
                    for (Index c = gx.start[i]; c < gx.start[i + 1]; ++c) {
                        const double* v = rowValuesAt + 2 * gx.lines[c];
                        line0 += gx.weights[c] * v[0];
                        line1 += gx.weights[c] * v[1];
                    }
                    sum0 += gy.weights[a] * line0;
                    sum1 += gy.weights[a] * line1;
                }
                const Index n = j * coarse.rowNodes + i;
                out[2 * n] = (coarse.held[n] & HeldX) ? 0.0 : sum0;
                out[2 * n + 1] = (coarse.held[n] & HeldY) ? 0.0 : sum1;
            }
        }
    });
}

// fine += interpolation of coarse, except at held fine degrees of freedom.
void ProlongAdd(const Level& fine, const Level& coarse, const double* values, double* out) {
    const Index cr = coarse.rowNodes;
    ParallelFor(fine.ny + 1, RowBlock(2 * fine.rowNodes, fine.ny + 1), [&](Index firstRow, Index lastRow) {
        for (Index j = firstRow; j < lastRow; ++j) {
            const LineTransfer& ty = fine.toCoarserY[j];
            for (Index i = 0; i <= fine.nx; ++i) {
                const LineTransfer& tx = fine.toCoarserX[i];
                const Index n = j * fine.rowNodes + i;
                const double* c = values + 2 * (ty.first * cr + tx.first);
                const double w00 = ty.weightFirst * tx.weightFirst, w01 = ty.weightFirst * tx.weightNext;
                const double w10 = ty.weightNext * tx.weightFirst, w11 = ty.weightNext * tx.weightNext;
                const double v0 = w00 * c[0] + w01 * c[2] + w10 * c[2 * cr] + w11 * c[2 * cr + 2];
                const double v1 = w00 * c[1] + w01 * c[3] + w10 * c[2 * cr + 1] + w11 * c[2 * cr + 3];
                const unsigned char h = fine.held[n];
                if (!(h & HeldX)) out[2 * n] += v0;
                if (!(h & HeldY)) out[2 * n + 1] += v1;
            }
        }
    });
}

// x = V-cycle approximation of K^-1 b on level l; work is scratch of the
// level's size. Symmetric (forward sweep before, backward after), so it is
// a valid preconditioner for conjugate gradients.
double VCycle(std::vector<Level>& levels, std::size_t l, const double* b, double* x, bool sumProduct = false) {
    Level& level = levels[l];
    if (l + 1 == levels.size()) {
        const auto dofs = static_cast<Eigen::Index>(level.Dofs());
        Eigen::Map<Eigen::VectorXd>(x, dofs) = level.factor->solve(Eigen::Map<const Eigen::VectorXd>(b, dofs));
        return sumProduct ? Eigen::Map<const Eigen::VectorXd>(b, dofs).dot(Eigen::Map<Eigen::VectorXd>(x, dofs)) : 0.0;
    }
    Clear(x, level.Dofs());
    Relax<Sweep::ForwardFromZero>(level, b, x);
    Level& coarse = levels[l + 1];
    RestrictResidual(level, b, x, coarse, coarse.rhs.Data());
    VCycle(levels, l + 1, coarse.rhs.Data(), coarse.solution.Data());
    ProlongAdd(level, coarse, coarse.solution.Data(), x);
    return sumProduct ? Relax<Sweep::Backward, true>(level, b, x) : Relax<Sweep::Backward>(level, b, x);
}

std::vector<Level> BuildLevels(const UniformGrid& grid, const Material& material, ElementFormulation formulation,
                               const std::vector<unsigned char>& fixed) {
    const std::vector<LevelSize> plan = PlanLevels(grid);
    RectangleStiffness stiffness(grid, material, formulation);
    std::vector<Level> levels(plan.size());
    for (std::size_t l = 0; l < plan.size(); ++l) {
        Level& level = levels[l];
        level.nx = plan[l].nx;
        level.ny = plan[l].ny;
        level.rowNodes = level.nx + 1;
        level.nodes = level.rowNodes * (level.ny + 1);
        if (l == 0) {
            level.widthX.assign(static_cast<std::size_t>(grid.nx), 1);
            level.widthY.assign(static_cast<std::size_t>(grid.ny), 1);
            level.held.resize(static_cast<std::size_t>(level.nodes));
            ParallelFor(level.nodes, VectorBlock, [&](Index first, Index last) {
                for (Index n = first; n < last; ++n)
                    level.held[n] =
                        static_cast<unsigned char>((fixed[2 * n] ? HeldX : 0) | (fixed[2 * n + 1] ? HeldY : 0));
            });
        } else {
            Level& finer = levels[l - 1];
            level.widthX = level.nx == finer.nx ? finer.widthX : PairCells(finer.widthX);
            level.widthY = level.ny == finer.ny ? finer.widthY : PairCells(finer.widthY);
            finer.toCoarserX = LineTransfers(finer.widthX, level.widthX);
            finer.toCoarserY = LineTransfers(finer.widthY, level.widthY);
            finer.coarserGatherX = Transpose(finer.toCoarserX, level.nx + 1);
            finer.coarserGatherY = Transpose(finer.toCoarserY, level.ny + 1);
            MarkHeld(finer, level);
            level.solution.Allocate(level.nodes, level.rowNodes);
            level.rhs.Allocate(level.nodes, level.rowNodes);
        }
        BuildStencils(level, stiffness);
    }
    return levels;
}

// Factorises the coarsest level on a thread of its own while the caller
// sets up the iteration (the factor is serial work); Wait() before the
// first V-cycle. The levels must stay where they are meanwhile.
class CoarsestFactoring {
  public:
    explicit CoarsestFactoring(Level& coarsest)
        : done_(std::async(std::launch::async, [&coarsest] { FactorCoarsest(coarsest); })) {}
    // Rethrows what the factorisation threw.
    void Wait() { done_.get(); }

  private:
    std::future<void> done_;  // its destructor waits, should setup throw first
};

// The rigid-body motions (a - t y, b + t x) are all stopped unless no x or no y
// is held, or every held x lies on one horizontal line and every held y on
// one vertical line (then a rotation about their crossing is free). Nodes
// are given on a lattice of columns x rows points, row by row; heldAt(n, d)
// says whether degree of freedom d (0 = x) of lattice point n is held.
template <typename HeldAt>
void CheckRestrained(Index columns, Index rows, HeldAt heldAt) {
    // Per block of rows: the rows holding an x, the columns holding a y.
    struct Span {
        Index least = std::numeric_limits<Index>::max(), most = -1;
        void Add(Index k) { least = std::min(least, k), most = std::max(most, k); }
        void Add(const Span& s) { least = std::min(least, s.least), most = std::max(most, s.most); }
        bool Any() const { return most >= 0; }
    };
    const auto blocks = ParallelParts(rows, RowBlock(columns, rows), [&](Index firstRow, Index lastRow) {
        Span rowsX, columnsY;
        for (Index j = firstRow; j < lastRow; ++j) {
            for (Index i = 0; i < columns; ++i) {
                if (heldAt(j * columns + i, 0)) rowsX.Add(j);
                if (heldAt(j * columns + i, 1)) columnsY.Add(i);
            }
        }
        return std::make_pair(rowsX, columnsY);
    });
    Span rowsX, columnsY;
    for (const auto& [x, y] : blocks) rowsX.Add(x), columnsY.Add(y);
    const bool oneRowX = rowsX.least == rowsX.most, oneColumnY = columnsY.least == columnsY.most;
    if (!rowsX.Any() || !columnsY.Any() || (oneRowX && oneColumnY))
        throw std::runtime_error("multigrid: the held degrees of freedom do not stop every rigid-body motion");
}

double Dot(const double* x, const double* y, Index count) {
    return ParallelSum(count, VectorBlock, [&](Index first, Index last) {
        double sum = 0;
        for (Index k = first; k < last; ++k) sum += x[k] * y[k];
        return sum;
    });
}

double Dot(const GridVector& a, const GridVector& b) { return Dot(a.All(), b.All(), a.Size()); }

// ---- The eight-node finest level ----
//
// The eight-node mesh lives on the lattice of (2 nx + 1) x (2 ny + 1)
// points, element corners at even-even points, mid-side nodes at odd-even
// and even-odd ones; element centres (odd-odd) are no nodes: held, with no
// stencil. A node couples to lattice points up to two away each way.
constexpr int QuadraticReach = 2;
constexpr int QuadraticSpan = 2 * QuadraticReach + 1;
constexpr int QuadraticPoints = QuadraticSpan * QuadraticSpan;
constexpr int QuadraticStencilSize = QuadraticPoints * BlockSize;
constexpr int QuadraticCentrePoint = QuadraticPoints / 2;
constexpr int QuadraticNodes = 8;

// Lattice lines by what crosses them: corners at the low edge, inside, at
// the high edge, or mid-side nodes.
enum LatticeLine { LowEdgeLine, InnerCornerLine, HighEdgeLine, MidSideLine, LatticeLineKinds };

// Stencil points ((dy + 2) * 5 + dx + 2) a node couples to: corner nodes,
// mid-side nodes on a horizontal edge (odd column), on a vertical edge (odd row).
constexpr int CornerCoupling[] = {0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15, 17, 19, 20, 21, 22, 23, 24};
constexpr int HorizontalMidCoupling[] = {1, 2, 3, 6, 8, 11, 12, 13, 16, 18, 21, 22, 23};
constexpr int VerticalMidCoupling[] = {5, 6, 7, 8, 9, 10, 12, 14, 15, 16, 17, 18, 19};

// Lattice positions of the eight-node element's nodes from its lower-left corner.
constexpr int SerendipityX[QuadraticNodes] = {0, 2, 2, 0, 1, 2, 1, 0};
constexpr int SerendipityY[QuadraticNodes] = {0, 0, 2, 2, 0, 1, 2, 1};

// The Chebyshev smoother damps the eigenvalues of D^-1 K (D the nodal
// diagonal blocks) from this fraction of the largest up to the largest; the
// coarse four-node levels take the rest. The largest is estimated by power
// iteration and raised by a margin, as the estimate is from below.
constexpr int ChebyshevDegree = 2;
constexpr double ChebyshevLowFraction = 0.12;
constexpr int PowerIterations = 12;
constexpr double LargestEigenvalueMargin = 1.1;

struct QuadraticLevel {
    Index columns = 0;  // lattice points per row: 2 nx + 1
    Index rows = 0;
    Index nodes = 0;                          // lattice points
    std::vector<unsigned char> lineX, lineY;  // LatticeLine per lattice line
    std::vector<double> stencils;             // QuadraticStencilSize per type (lineY * 4 + lineX)
    std::vector<double> relaxation;           // per type and held pattern, as in Level
    std::vector<unsigned char> held;          // per lattice point; centres both
    double lowEigenvalue = 0, highEigenvalue = 0;
    GridVector residual, direction;  // the smoother's

    Index Dofs() const { return 2 * nodes; }
    int TypeOf(Index a, Index b) const { return lineY[b] * LatticeLineKinds + lineX[a]; }
    void Allocate(GridVector& v) const { v.Allocate(nodes, columns, QuadraticReach); }
    void Reserve(GridVector& v) const { v.Reserve(nodes, columns, QuadraticReach); }
};

unsigned char LineKind(Index line, Index last) {
    if (line % 2 == 1) return MidSideLine;
    return line == 0 ? LowEdgeLine : line == last ? HighEdgeLine : InnerCornerLine;
}

// Lower-left lattice corners, relative to a node on a line of this kind, of
// the elements along the line's direction that hold the node.
std::vector<int> ElementOffsets(int kind) {
    switch (kind) {
        case LowEdgeLine:
            return {0};
        case InnerCornerLine:
            return {-2, 0};
        case HighEdgeLine:
            return {-2};
        default:
            return {-1};
    }
}

void BuildQuadraticStencils(QuadraticLevel& level, const UniformGrid& grid, const Material& material,
                            ElementFormulation formulation) {
    ElementPoints points{};
    for (int a = 0; a < QuadraticNodes; ++a) points[a] = {SerendipityX[a] * grid.dx / 2, SerendipityY[a] * grid.dy / 2};
    const ElementMatrix k = ElementStiffness(formulation, points, material);
    constexpr int elementDofs = 2 * QuadraticNodes;
    const int types = LatticeLineKinds * LatticeLineKinds;
    level.stencils.assign(static_cast<std::size_t>(types) * QuadraticStencilSize, 0.0);
    level.relaxation.assign(static_cast<std::size_t>(types) * HeldPatterns * BlockSize, 0.0);
    for (int ty = 0; ty < LatticeLineKinds; ++ty) {
        for (int tx = 0; tx < LatticeLineKinds; ++tx) {
            if (tx == MidSideLine && ty == MidSideLine) continue;  // element centres
            const int type = ty * LatticeLineKinds + tx;
            double* stencil = level.stencils.data() + static_cast<std::size_t>(type) * QuadraticStencilSize;
            for (int ex : ElementOffsets(tx)) {
                for (int ey : ElementOffsets(ty)) {
                    int a = 0;
                    while (SerendipityX[a] != -ex || SerendipityY[a] != -ey) ++a;
                    for (int b = 0; b < QuadraticNodes; ++b) {
                        const int point = (SerendipityY[b] + ey + QuadraticReach) * QuadraticSpan +
                                          (SerendipityX[b] + ex + QuadraticReach);
                        double* block = stencil + point * BlockSize;
                        for (int r = 0; r < 2; ++r)
                            for (int c = 0; c < 2; ++c)
                                block[BlockEntry(r, c)] += k[(2 * a + r) * elementDofs + 2 * b + c];
                    }
                }
            }
            InvertDiagonalBlock(stencil + QuadraticCentrePoint * BlockSize,
                                level.relaxation.data() + static_cast<std::size_t>(type) * HeldPatterns * BlockSize);
        }
    }
}

// Calls node(a, b, n) for every node (not the element centres) of the
// lattice rows [firstRow, lastRow), n = b * columns + a.
template <typename Node>
void ForEachLatticeNode(const QuadraticLevel& level, Index firstRow, Index lastRow, Node node) {
    for (Index b = firstRow; b < lastRow; ++b) {
        const Index step = 1 + b % 2;
        for (Index a = 0; a < level.columns; a += step) node(a, b, b * level.columns + a);
    }
}

// Mesh node numbering (row by row, centres left out) to lattice points.
Index MeshNodeOfLattice(const QuadraticLevel& level, Index a, Index b) {
    const Index nx = (level.columns - 1) / 2;
    return (b / 2) * (level.columns + nx + 1) + (b % 2 == 0 ? a : level.columns + a / 2);
}

QuadraticLevel BuildQuadraticLevel(const UniformGrid& grid, const Material& material, ElementFormulation formulation,
                                   const std::vector<unsigned char>& fixed) {
    QuadraticLevel level;
    level.columns = 2 * grid.nx + 1;
    level.rows = 2 * grid.ny + 1;
    level.nodes = level.columns * level.rows;
    level.lineX.resize(static_cast<std::size_t>(level.columns));
    level.lineY.resize(static_cast<std::size_t>(level.rows));
    for (Index a = 0; a < level.columns; ++a) level.lineX[a] = LineKind(a, level.columns - 1);
    for (Index b = 0; b < level.rows; ++b) level.lineY[b] = LineKind(b, level.rows - 1);
    level.held.assign(static_cast<std::size_t>(level.nodes), HeldX | HeldY);
    ForEachLatticeNode(level, 0, level.rows, [&](Index a, Index b, Index n) {
        const Index m = MeshNodeOfLattice(level, a, b);
        level.held[n] = static_cast<unsigned char>((fixed[2 * m] ? HeldX : 0) | (fixed[2 * m + 1] ? HeldY : 0));
    });
    BuildQuadraticStencils(level, grid, material, formulation);
    level.Allocate(level.residual);
    level.Allocate(level.direction);
    return level;
}

// The product of a node's stencil with the values round it, over the
// points it couples to; row is the lattice row's length in values.
template <std::size_t count>
inline DoublePair CouplingProduct(const double* stencil, const int (&points)[count], std::ptrdiff_t row,
                                  const double* x) {
    // Two sums side by side, added at the end.
    DoublePair y[2] = {DoublePair::Zero(), DoublePair::Zero()};
#pragma GCC unroll 32
    for (std::size_t p = 0; p < count; ++p) {
        const double* xn =
            x + (points[p] / QuadraticSpan - QuadraticReach) * row + 2 * (points[p] % QuadraticSpan - QuadraticReach);
        y[p % 2] = y[p % 2] + BlockTimes(stencil + points[p] * BlockSize, DoublePair::Load(xn));
    }
    return y[0] + y[1];
}

template <typename Body>
void ParallelOverLatticeRows(const QuadraticLevel& level, Body body) {
    ParallelFor(level.rows, RowBlock(2 * level.columns, level.rows), body);
}

// out = b - K x, or K x without b; zero at held degrees of freedom. x must
// be zero at held degrees of freedom. out may be b.
template <bool withRhs>
void QuadraticStencilPass(const QuadraticLevel& level, const double* b, const double* x, double* out) {
    const std::ptrdiff_t row = 2 * level.columns;
    const Index last = level.columns - 1;
    ParallelOverLatticeRows(level, [&](Index firstRow, Index lastRow) {
        for (Index j = firstRow; j < lastRow; ++j) {
            const double* stencilRow = level.stencils.data() + static_cast<std::size_t>(level.lineY[j]) *
                                                                   LatticeLineKinds * QuadraticStencilSize;
            const auto node = [&](Index a, const auto& points) {
                const Index n = j * level.columns + a;
                StoreFree(level.held[n], n, b, withRhs,
                          CouplingProduct(stencilRow + static_cast<std::size_t>(level.lineX[a]) * QuadraticStencilSize,
                                          points, row, x + 2 * n),
                          out);
            };
            if (j % 2 == 1) {
                for (Index a = 0; a <= last; a += 2) node(a, VerticalMidCoupling);
            } else {
                node(0, CornerCoupling);
                for (Index a = 1; a < last; a += 2) {
                    node(a, HorizontalMidCoupling);
                    node(a + 1, CornerCoupling);
                }
            }
        }
    });
}

// direction = keep * direction + scale * D^-1 r, x += direction (x = direction
// if `first`).
void ChebyshevStep(const QuadraticLevel& level, double keep, double scale, const double* r, double* direction,
                   double* x, bool first) {
    ParallelOverLatticeRows(level, [&](Index firstRow, Index lastRow) {
        ForEachLatticeNode(level, firstRow, lastRow, [&](Index a, Index row, Index n) {
            const double* d =
                level.relaxation.data() +
                (static_cast<std::size_t>(level.TypeOf(a, row)) * HeldPatterns + level.held[n]) * BlockSize;
            const DoublePair step = DoublePair::Both(&keep) * DoublePair::Load(direction + 2 * n) +
                                    DoublePair::Both(&scale) * BlockTimes(d, DoublePair::Load(r + 2 * n));
            step.Store(direction + 2 * n);
            (first ? step : DoublePair::Load(x + 2 * n) + step).Store(x + 2 * n);
        });
    });
}

// ChebyshevDegree steps of the Chebyshev iteration for K x = b. On entry
// `residual` is b - K x; from x = 0 (`fromZero`), b itself is read instead
// and x need not be cleared. With `endResidual`, leaves b - K x in
// `residual`. A fixed polynomial in D^-1 K: symmetric, so the V-cycle may
// smooth with it before and after the coarse correction.
void ChebyshevSmooth(QuadraticLevel& level, const double* b, double* x, bool fromZero, bool endResidual) {
    const double theta = (level.highEigenvalue + level.lowEigenvalue) / 2;
    const double delta = (level.highEigenvalue - level.lowEigenvalue) / 2;
    const double sigma = theta / delta;
    double rho = 1 / sigma;
    double* r = level.residual.Data();
    double* d = level.direction.Data();
    const double* current = fromZero ? b : r;  // the residual before the step
    ChebyshevStep(level, 0, 1 / theta, current, d, x, fromZero);
    for (int step = 1; step < ChebyshevDegree; ++step) {
        QuadraticStencilPass<true>(level, current, d, r);
        current = r;
        const double rhoNext = 1 / (2 * sigma - rho);
        ChebyshevStep(level, rhoNext * rho, 2 * rhoNext / delta, r, d, x, false);
        rho = rhoNext;
    }
    if (endResidual) QuadraticStencilPass<true>(level, current, d, r);
}

// The largest eigenvalue of D^-1 K by power iteration from a fixed start:
// v = D^-1 K v / |v| grows by that eigenvalue once v has settled.
void EstimateEigenvalues(QuadraticLevel& level) {
    GridVector v, kv;
    level.Allocate(v);
    level.Allocate(kv);
    double* vd = v.Data();
    ForEachLatticeNode(level, 0, level.rows, [&](Index, Index, Index n) {
        const double* keep = FreeFactors[level.held[n]];
        // A fixed pattern that is no eigenvector of the regular grid's operator.
        vd[2 * n] = keep[0] * (1 + static_cast<double>((n * 7919) % 101) / 101);
        vd[2 * n + 1] = keep[1] * (1 + static_cast<double>((n * 104729) % 103) / 103);
    });
    double growth = 0;
    for (int k = 0; k < PowerIterations; ++k) {
        const double norm = std::sqrt(Dot(v, v));
        if (!(norm > 0)) break;
        QuadraticStencilPass<false>(level, nullptr, v.Data(), kv.Data());
        ChebyshevStep(level, 0, 1 / norm, kv.Data(), level.direction.Data(), v.Data(), true);
        growth = std::sqrt(Dot(v, v));
    }
    if (!(growth > 0) || !std::isfinite(growth))
        throw std::runtime_error("multigrid: the eight-node stiffness has no positive spread of eigenvalues");
    level.highEigenvalue = LargestEigenvalueMargin * growth;
    level.lowEigenvalue = ChebyshevLowFraction * level.highEigenvalue;
}

// The four-node grid of the same elements takes the correction: its nodes
// are the lattice's even-even points, and the eight-node field it stands for
// has mid-side values the means of the two corners either side.
void RestrictToCorners(const QuadraticLevel& fine, const double* values, const Level& coarse, double* out) {
    ParallelFor(coarse.ny + 1, RowBlock(2 * coarse.rowNodes, coarse.ny + 1), [&](Index firstRow, Index lastRow) {
        for (Index j = firstRow; j < lastRow; ++j) {
            for (Index i = 0; i <= coarse.nx; ++i) {
                const Index n = 2 * j * fine.columns + 2 * i;
                const std::ptrdiff_t right = 2, up = 2 * fine.columns;
                for (int d = 0; d < 2; ++d) {
                    const double* v = values + 2 * n + d;
                    double sides = 0;
                    if (i > 0) sides += v[-right];
                    if (i < coarse.nx) sides += v[right];
                    if (j > 0) sides += v[-up];
                    if (j < coarse.ny) sides += v[up];
                    const Index c = j * coarse.rowNodes + i;
                    out[2 * c + d] = (coarse.held[c] & (1 << d)) ? 0.0 : v[0] + sides / 2;
                }
            }
        }
    });
}

void ProlongFromCorners(const QuadraticLevel& fine, const Level& coarse, const double* values, double* out) {
    ParallelOverLatticeRows(fine, [&](Index firstRow, Index lastRow) {
        ForEachLatticeNode(fine, firstRow, lastRow, [&](Index a, Index b, Index n) {
            const Index first = (b / 2) * coarse.rowNodes + a / 2;
            const Index next = first + (b % 2 == 1 ? coarse.rowNodes : a % 2 == 1 ? 1 : 0);
            for (int d = 0; d < 2; ++d) {
                if (fine.held[n] & (1 << d)) continue;
                out[2 * n + d] += (values[2 * first + d] + values[2 * next + d]) / 2;
            }
        });
    });
}

// The conjugate-gradient iteration on one level's vectors: r holds the
// forces on entry, x the solution on return. multiply(p, q) forms q = K p
// and returns p . q; precondition(r, z) forms z = M r and returns r . z.
// Returns the iterations taken.
template <typename MultiplyInto, typename Precondition>
int ConjugateGradients(MultiplyInto multiply, Precondition precondition, GridVector& x, GridVector& r, GridVector& z,
                       GridVector& p, GridVector& q, double tolerance) {
    double rz = precondition(r.Data(), z.Data());
    std::copy(z.All(), z.All() + z.Size(), p.All());
    const double stop = tolerance * std::sqrt(rz);
    const Index size = x.Size();
    double *xa = x.All(), *ra = r.All(), *pa = p.All(), *qa = q.All(), *za = z.All();
    for (int iterations = 1;; ++iterations) {
        if (iterations > MaxIterations)
            throw std::runtime_error("multigrid: conjugate gradients did not converge in " +
                                     std::to_string(MaxIterations) + " iterations");
        const double pq = multiply(p.Data(), q.Data());
        // The plate is known to be restrained, so its stiffness is positive
        // definite: only round-off can make a curvature p . K p non-positive.
        if (!(pq > 0) || !(rz > 0))
            throw std::runtime_error("multigrid: conjugate gradients broke down after " + std::to_string(iterations) +
                                     " iterations (a curvature p.Kp not positive: round-off on a grid too "
                                     "ill-conditioned)");
        const double alpha = rz / pq;
        ParallelFor(size, VectorBlock, [&](Index first, Index last) {
            for (Index k = first; k < last; ++k) {
                xa[k] += alpha * pa[k];
                ra[k] -= alpha * qa[k];
            }
        });
        const double rzNext = precondition(r.Data(), z.Data());
        if (!(rzNext >= 0))
            throw std::runtime_error("multigrid: conjugate gradients broke down after " + std::to_string(iterations) +
                                     " iterations (the preconditioned residual r.z not positive: round-off on a "
                                     "grid too ill-conditioned)");
        if (std::sqrt(rzNext) <= stop) return iterations;
        const double beta = rzNext / rz;
        ParallelFor(size, VectorBlock, [&](Index first, Index last) {
            for (Index k = first; k < last; ++k) pa[k] = za[k] + beta * pa[k];
        });
        rz = rzNext;
    }
}

void CheckInput(const UniformGrid& grid, const Material& material, double nodes,
                const std::vector<unsigned char>& fixed, const std::vector<double>& forces, double tolerance) {
    if (grid.nx < 1 || grid.ny < 1) throw std::runtime_error("multigrid: the grid needs at least one element each way");
    if (!(grid.dx > 0) || !(grid.dy > 0) || !std::isfinite(grid.dx) || !std::isfinite(grid.dy))
        throw std::runtime_error("multigrid: the element sizes must be positive");
    if (nodes > MaxGridNodes) throw std::runtime_error("multigrid: the grid is too large");
    if (!(material.youngsModulus > 0) || !(material.poissonRatio > -1) || !(material.poissonRatio < 1))
        throw std::runtime_error("multigrid: the material needs E > 0 and -1 < nu < 1 (plane stress)");
    if (!(tolerance > 0) || !(tolerance < 1))
        throw std::runtime_error("multigrid: the tolerance must lie between 0 and 1");
    const auto dofs = static_cast<std::size_t>(2 * nodes);
    if (fixed.size() != dofs || forces.size() != dofs)
        throw std::runtime_error("multigrid: the held flags and forces must have two entries per node");
}

std::string MethodText(int levels, bool eightNode) {
    return "conjugate gradients, geometric multigrid V-cycle preconditioner (" + std::to_string(levels) + " levels" +
           (eightNode ? ": eight-node, then four-node" : "") + "), matrix-free";
}

// |f - K u| / |f| over the free degrees of freedom; kx = K u.
double RelativeResidual(const std::vector<double>& forces, const double* kx, const std::vector<unsigned char>& fixed,
                        double forceNorm) {
    const double squared = ParallelSum(static_cast<Index>(forces.size()), VectorBlock, [&](Index first, Index last) {
        double sum = 0;
        for (Index k = first; k < last; ++k) {
            const double d = fixed[k] ? 0.0 : forces[k] - kx[k];
            sum += d * d;
        }
        return sum;
    });
    return forceNorm > 0 ? std::sqrt(squared) / forceNorm : 0;
}

// Conjugate gradients on a grid too ill-conditioned for double precision
// (a column thousands of cells high and one across) can stop on a rounded
// residual far from the true one: the answer is then refused.
void CheckTrueResidual(double relativeResidual, double tolerance) {
    if (!(relativeResidual <= std::max(MinTrueResidualLimit, TrueResidualSlack * tolerance)))
        throw std::runtime_error("multigrid: the solution does not satisfy the equations (relative residual " +
                                 std::to_string(relativeResidual) + "): the grid is too ill-conditioned");
}

double MaskedNorm(const std::vector<double>& forces, const std::vector<unsigned char>& fixed) {
    const double squared = ParallelSum(static_cast<Index>(forces.size()), VectorBlock, [&](Index first, Index last) {
        double sum = 0;
        for (Index k = first; k < last; ++k)
            if (!fixed[k]) sum += forces[k] * forces[k];
        return sum;
    });
    const double norm = std::sqrt(squared);
    if (!std::isfinite(norm)) throw std::runtime_error("multigrid: the forces are not finite");
    return norm;
}

StaticSolution SolveFourNode(const UniformGrid& grid, const Material& material, const std::vector<unsigned char>& fixed,
                             const std::vector<double>& forces, double tolerance, ElementFormulation formulation) {
    CheckRestrained(grid.nx + 1, grid.ny + 1, [&](Index n, int d) { return fixed[2 * n + d] != 0; });
    const double forceNorm = MaskedNorm(forces, fixed);
    std::vector<Level> levels = BuildLevels(grid, material, formulation, fixed);
    Level& fine = levels.front();

    StaticSolution result;
    result.method = SolveMethod::Multigrid;
    result.levels = static_cast<int>(levels.size());
    result.methodText = MethodText(result.levels, false);
    const Index dofs = fine.Dofs();

    // z and q share their storage: q = K p is spent before z = M r is formed.
    // The vectors are taken before the factorisation starts, and cleared
    // beside it, so that the peak is the same however the two interleave.
    GridVector x, r, zq, p;
    for (GridVector* v : {&x, &r, &zq, &p}) v->Reserve(fine.nodes, fine.rowNodes);
    CoarsestFactoring factoring(levels.back());
    for (GridVector* v : {&x, &r, &zq, &p}) v->ClearAll();
    double* rd = r.Data();
    ParallelFor(dofs, VectorBlock, [&](Index first, Index last) {
        for (Index k = first; k < last; ++k) rd[k] = fixed[k] ? 0.0 : forces[k];
    });
    factoring.Wait();
    if (forceNorm > 0) {
        result.iterations =
            ConjugateGradients([&](const double* in, double* out) { return MultiplyAndProduct(fine, in, out); },
                               [&](const double* in, double* out) { return VCycle(levels, 0, in, out, true); }, x, r,
                               zq, p, zq, tolerance);
    }
    for (GridVector* v : {&r, &p}) v->Release();
    levels.erase(levels.begin() + 1, levels.end());

    Multiply(fine, x.Data(), zq.Data());
    result.relativeResidual = RelativeResidual(forces, zq.Data(), fixed, forceNorm);
    zq.Release();
    CheckTrueResidual(result.relativeResidual, tolerance);
    result.displacements.resize(static_cast<std::size_t>(dofs));
    const double* xd = x.Data();
    ParallelFor(dofs, VectorBlock, [&](Index first, Index last) {
        std::copy(xd + first, xd + last, result.displacements.data() + first);
    });
    return result;
}

StaticSolution SolveEightNode(const UniformGrid& grid, const Material& material,
                              const std::vector<unsigned char>& fixed, const std::vector<double>& forces,
                              double tolerance, ElementFormulation formulation) {
    QuadraticLevel fine = BuildQuadraticLevel(grid, material, formulation, fixed);
    CheckRestrained(fine.columns, fine.rows, [&](Index n, int d) {
        return (n / fine.columns) % 2 == 0 || (n % fine.columns) % 2 == 0 ? (fine.held[n] & (1 << d)) != 0 : false;
    });
    const double forceNorm = MaskedNorm(forces, fixed);
    // The four-node grid below: its nodes held where the corners are.
    std::vector<unsigned char> cornerFixed(static_cast<std::size_t>(2 * (grid.nx + 1) * (grid.ny + 1)));
    for (Index j = 0; j <= grid.ny; ++j)
        for (Index i = 0; i <= grid.nx; ++i)
            for (int d = 0; d < 2; ++d)
                cornerFixed[2 * (j * (grid.nx + 1) + i) + d] = fine.held[2 * j * fine.columns + 2 * i] & (1 << d);
    // Mid-side nodes held between corners draw on both corners.
    for (Index b = 0; b < fine.rows; ++b) {
        for (Index a = (b + 1) % 2; a < fine.columns; a += 2) {
            const unsigned char h = fine.held[b * fine.columns + a];
            const Index first = (b / 2) * (grid.nx + 1) + a / 2;
            const Index next = first + (b % 2 == 1 ? grid.nx + 1 : 1);
            for (int d = 0; d < 2; ++d)
                if (h & (1 << d)) cornerFixed[2 * first + d] = cornerFixed[2 * next + d] = 1;
        }
    }
    EstimateEigenvalues(fine);
    std::vector<Level> levels = BuildLevels(grid, material, ElementFormulation::Bilinear, cornerFixed);
    Level& corners = levels.front();
    corners.solution.Allocate(corners.nodes, corners.rowNodes);
    corners.rhs.Allocate(corners.nodes, corners.rowNodes);

    StaticSolution result;
    result.method = SolveMethod::Multigrid;
    result.levels = static_cast<int>(levels.size()) + 1;
    result.methodText = MethodText(result.levels, true);

    // z and q share their storage, as in the four-node solve; taken before
    // the factorisation starts and cleared beside it, as there.
    GridVector x, r, zq, p;
    for (GridVector* v : {&x, &r, &zq, &p}) fine.Reserve(*v);
    CoarsestFactoring factoring(levels.back());
    for (GridVector* v : {&x, &r, &zq, &p}) v->ClearAll();
    ForEachLatticeNode(fine, 0, fine.rows, [&](Index a, Index b, Index n) {
        const Index m = MeshNodeOfLattice(fine, a, b);
        for (int d = 0; d < 2; ++d) r.Data()[2 * n + d] = fixed[2 * m + d] ? 0.0 : forces[2 * m + d];
    });
    factoring.Wait();
    const auto precondition = [&](const double* in, double* out) {
        ChebyshevSmooth(fine, in, out, true, true);
        RestrictToCorners(fine, fine.residual.Data(), corners, corners.rhs.Data());
        VCycle(levels, 0, corners.rhs.Data(), corners.solution.Data());
        ProlongFromCorners(fine, corners, corners.solution.Data(), out);
        QuadraticStencilPass<true>(fine, in, out, fine.residual.Data());
        ChebyshevSmooth(fine, in, out, false, false);
        return Dot(in, out, fine.Dofs());
    };
    const auto multiply = [&](const double* in, double* out) {
        QuadraticStencilPass<false>(fine, nullptr, in, out);
        return Dot(in, out, fine.Dofs());
    };
    if (forceNorm > 0) {
        result.iterations = ConjugateGradients(multiply, precondition, x, r, zq, p, zq, tolerance);
    }
    for (GridVector* v : {&r, &p}) v->Release();
    levels.clear();

    QuadraticStencilPass<false>(fine, nullptr, x.Data(), zq.Data());
    const std::size_t dofs = forces.size();
    std::vector<double> kx(dofs);
    result.displacements.assign(dofs, 0.0);
    ForEachLatticeNode(fine, 0, fine.rows, [&](Index a, Index b, Index n) {
        const Index m = MeshNodeOfLattice(fine, a, b);
        for (int d = 0; d < 2; ++d) {
            result.displacements[2 * m + d] = x.Data()[2 * n + d];
            kx[2 * m + d] = zq.Data()[2 * n + d];
        }
    });
    result.relativeResidual = RelativeResidual(forces, kx.data(), fixed, forceNorm);
    CheckTrueResidual(result.relativeResidual, tolerance);
    return result;
}

}  // namespace

StaticSolution SolveGridMultigrid(const UniformGrid& grid, const Material& material,
                                  const std::vector<unsigned char>& fixed, const std::vector<double>& forces,
                                  double tolerance, ElementFormulation formulation) {
    const ElementShape shape = ShapeOf(formulation);
    CheckInput(grid, material, MappedNodeCount(grid, shape), fixed, forces, tolerance);
    return shape == ElementShape::Quad4 ? SolveFourNode(grid, material, fixed, forces, tolerance, formulation)
                                        : SolveEightNode(grid, material, fixed, forces, tolerance, formulation);
}

double GridMultigridBytes(const UniformGrid& grid, ElementShape shape) {
    if (grid.nx < 1 || grid.ny < 1) return 0;
    const std::vector<LevelSize> plan = PlanLevels(grid);
    const LevelSize& corners = plan.front();
    const double cornerNodes = corners.Nodes(), cornerRow = static_cast<double>(corners.nx) + 1;
    double bytes = 0;
    for (std::size_t l = 0; l < plan.size(); ++l) {
        const double nodes = plan[l].Nodes();
        const double lines = static_cast<double>(plan[l].nx) + static_cast<double>(plan[l].ny) + 2;
        // Cell widths and line types, transfers to the next level and their
        // transposes (a fine line in two gathers at most), held flags.
        bytes += lines * (sizeof(Index) + sizeof(int) + sizeof(LineTransfer) + 2 * (sizeof(Index) + sizeof(double)) +
                          sizeof(Index)) +
                 nodes;
        // Solution and right-hand side below the iteration's level.
        if (l > 0 || shape == ElementShape::Quad8)
            bytes += 2 * GridVector::Bytes(nodes, static_cast<double>(plan[l].nx) + 1);
    }
    // Each thread's ring of residual rows, as wide as the four-node grid's.
    bytes += static_cast<double>(SolverThreads()) * ResidualRingRows * 2 * cornerRow * sizeof(double);
    bytes += plan.back().Dofs() * LowerEntriesPerDof * CoarsestMatrixBytesPerEntry +
             plan.back().FactorEntries() * CoarsestFactorBytesPerEntry;
    if (shape == ElementShape::Quad4) {
        // The iteration's vectors.
        return bytes + IterationVectors * GridVector::Bytes(cornerNodes, cornerRow);
    }
    // The iteration's vectors and the smoother's two on the lattice, its held
    // flags; the four-node grid's held flags as given to it.
    const double columns = 2 * static_cast<double>(grid.nx) + 1, rows = 2 * static_cast<double>(grid.ny) + 1;
    return bytes + (IterationVectors + SmootherVectors) * GridVector::Bytes(columns * rows, columns, QuadraticReach) +
           columns * rows + 2 * cornerNodes;
}

}  // namespace torlek::solver
