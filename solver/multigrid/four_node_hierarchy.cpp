// The four-node hierarchy (four_node_hierarchy.h): level planning and
// building, stencils, line transfers, the coarsest factor, the coloured
// block Gauss-Seidel smoother, restriction, prolongation and the V-cycle.

#include "multigrid/four_node_hierarchy.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "multigrid/multigrid_failure.h"

namespace torlek::solver::multigrid {
namespace {

// A node's stencil: 2 x 2 blocks (laid out as BlockEntry says, for products
// of pairs) coupling it to itself and its eight neighbours, the row below
// first, left to right.
constexpr int StencilPoints = 9;
constexpr int StencilSize = StencilPoints * BlockSize;
constexpr int CentrePoint = 4;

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

// The shift of a coarsest factor that failed, against the largest diagonal.
constexpr double CoarsestShiftRatio = 1e-12;

struct Coarsening {
    bool x = false;
    bool y = false;
};

// Half the cells (from at least two). An odd count has two halves, one up
// and one down: the even one is taken, so that the level below halves
// exactly again. The coarse cells of an odd count are 1.5 to 2.5 fine ones
// wide and their lines fall between the fine lines; a coarse grid nested in
// the fine one would need cells of unequal widths, and widths that drift
// apart level by level (2^k - 1 cells grouped in pairs and a last three give
// a last cell nearly twice as wide as the others, and four more
// iterations).
Index CoarseCells(Index cells) {
    const Index down = cells / 2;
    return cells % 2 == 0 || down % 2 == 0 ? down : down + 1;
}

// No coarsening at all: this level is the coarsest.
Coarsening ChooseCoarsening(const LevelSize& size, const UniformGrid& grid) {
    if (size.FactorEntries() <= MaxCoarsestFactorEntries) return {};
    const double hx = size.cellX * grid.dx;
    const double hy = size.cellY * grid.dy;
    const Coarsening c{size.nx > 1 && hx <= MaxCoarseningAspect * hy, size.ny > 1 && hy <= MaxCoarseningAspect * hx};
    if (c.x || c.y || (size.FactorEntries() <= MaxStripFactorEntries && size.Dofs() <= MaxStripDofs)) return c;
    return {size.nx > 1, size.ny > 1};
}

}  // namespace

std::vector<LevelSize> PlanLevels(const UniformGrid& grid) {
    std::vector<LevelSize> plan{{grid.nx, grid.ny, 1.0, 1.0}};
    for (;;) {
        const LevelSize size = plan.back();
        const Coarsening c = ChooseCoarsening(size, grid);
        if (!c.x && !c.y) break;
        LevelSize next = size;
        // The grid's cells per level cell (exact where it is a whole number).
        if (c.x) {
            next.nx = CoarseCells(size.nx);
            next.cellX = static_cast<double>(grid.nx) / static_cast<double>(next.nx);
        }
        if (c.y) {
            next.ny = CoarseCells(size.ny);
            next.cellY = static_cast<double>(grid.ny) / static_cast<double>(next.ny);
        }
        plan.push_back(next);
    }
    return plan;
}

namespace {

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

const double* StencilOf(const Level& level, int type) {
    return level.stencils.data() + static_cast<std::size_t>(type) * StencilSize;
}

// Element matrices of rectangles of given widths (in cells of the grid), made once each.
class RectangleStiffness {
  public:
    RectangleStiffness(const UniformGrid& grid, const Material& material, ElementFormulation formulation)
        : grid_(grid), material_(material), formulation_(formulation) {}

    const ElementMatrix& For(double widthX, double widthY) {
        const auto key = std::make_pair(widthX, widthY);
        auto found = cache_.find(key);
        if (found != cache_.end()) return found->second;
        const double w = widthX * grid_.dx, h = widthY * grid_.dy;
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
    std::map<std::pair<double, double>, ElementMatrix> cache_;
};

// Each grid line gets a type for the widths of the cells either side of it
// (0 where there is none); returns the number of types.
int LineTypes(const std::vector<double>& widths, std::vector<int>& types,
              std::vector<std::pair<double, double>>& sides) {
    std::map<std::pair<double, double>, int> known;
    const std::size_t cells = widths.size();
    types.resize(cells + 1);
    sides.clear();
    for (std::size_t line = 0; line <= cells; ++line) {
        const std::pair<double, double> side{line > 0 ? widths[line - 1] : 0.0, line < cells ? widths[line] : 0.0};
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

void BuildStencils(Level& level, RectangleStiffness& stiffness) {
    std::vector<std::pair<double, double>> sidesX, sidesY;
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
                double widthX, widthY;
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
            // The centre block is minus the sum of the others, so that the
            // blocks sum to zero exactly, as the product takes them to.
            double* centre = stencil + CentrePoint * BlockSize;
            std::fill(centre, centre + BlockSize, 0.0);
            for (int point = 0; point < StencilPoints; ++point)
                if (point != CentrePoint)
                    for (int e = 0; e < BlockSize; ++e) centre[e] -= stencil[point * BlockSize + e];
            InvertDiagonalBlock(
                stencil + CentrePoint * BlockSize,
                level.relaxation.data() + static_cast<std::size_t>(ty * level.typesX + tx) * HeldPatterns * BlockSize);
        }
    }
}

// Linear interpolation along one direction from the lines of a coarse level
// to those of a fine one, both dividing the same length into equal cells:
// fine line i lies at i * coarse / fine in coarse cells (in whole numbers,
// so that lines that coincide get weights 1 and 0 exactly).
std::vector<LineTransfer> LineTransfers(Index fine, Index coarse) {
    std::vector<LineTransfer> transfers(static_cast<std::size_t>(fine) + 1);
    for (Index line = 0; line <= fine; ++line) {
        const Index first = line * coarse / fine, rest = line * coarse % fine;
        LineTransfer& t = transfers[static_cast<std::size_t>(line)];
        if (rest == 0) {
            // On coarse line `first`; keep first + 1 a real line.
            t = first < coarse ? LineTransfer{first, 1, 0} : LineTransfer{first - 1, 0, 1};
        } else {
            const double next = static_cast<double>(rest) / static_cast<double>(fine);
            t = {first, 1 - next, next};
        }
    }
    return transfers;
}

// Whether the level's held degrees of freedom stop every rigid-body motion:
// some x and some y held, and not every held x on one row while every held
// y is on one column (a rotation about their crossing is free).
bool StopsRigidMotions(const Level& level) {
    struct Span {
        Index least = std::numeric_limits<Index>::max(), most = -1;
        void Add(Index k) { least = std::min(least, k), most = std::max(most, k); }
        void Add(const Span& s) { least = std::min(least, s.least), most = std::max(most, s.most); }
        bool Any() const { return most >= 0; }
    };
    const auto blocks =
        ParallelParts(level.ny + 1, RowBlock(level.rowNodes, level.ny + 1), [&](Index first, Index last) {
            Span rowsX, columnsY;
            for (Index j = first; j < last; ++j) {
                for (Index i = 0; i <= level.nx; ++i) {
                    const unsigned char h = level.held[j * level.rowNodes + i];
                    if (h & HeldX) rowsX.Add(j);
                    if (h & HeldY) columnsY.Add(i);
                }
            }
            return std::make_pair(rowsX, columnsY);
        });
    Span rowsX, columnsY;
    for (const auto& [x, y] : blocks) rowsX.Add(x), columnsY.Add(y);
    return rowsX.Any() && columnsY.Any() && !(rowsX.least == rowsX.most && columnsY.least == columnsY.most);
}

// A coarse degree of freedom is held where a held fine one lies nearest to
// it: on its lines, or at most halfway to the next coarse line each way (at
// halfway, both). A held fine line between coarse lines then holds one of
// them, not both, so the fine lines beside it still take a correction from
// the free side. Should that leave a rigid-body motion free on the coarse
// level (held fine rows close together that fall to one coarse row), every
// coarse degree of freedom a held fine one draws on is held instead: every
// held fine value is then interpolated from held coarse values only, so the
// coarse problem is restrained whenever the fine one is.
void MarkHeld(const Level& fine, Level& coarse) {
    coarse.held.resize(static_cast<std::size_t>(coarse.nodes));
    const LineGather& gx = fine.coarserGatherX;
    const LineGather& gy = fine.coarserGatherY;
    const auto mark = [&](double leastWeight) {
        ParallelFor(coarse.ny + 1, RowBlock(coarse.rowNodes, coarse.ny + 1), [&](Index firstRow, Index lastRow) {
            for (Index j = firstRow; j < lastRow; ++j) {
                for (Index i = 0; i <= coarse.nx; ++i) {
                    unsigned char h = 0;
                    for (Index a = gy.start[j]; a < gy.start[j + 1]; ++a) {
                        if (gy.weights[a] < leastWeight) continue;
                        for (Index c = gx.start[i]; c < gx.start[i + 1]; ++c)
                            if (gx.weights[c] >= leastWeight) h |= fine.held[gy.lines[a] * fine.rowNodes + gx.lines[c]];
                    }
                    coarse.held[j * coarse.rowNodes + i] = h;
                }
            }
        });
    };
    constexpr double Nearest = 0.5;
    mark(Nearest);
    if (!StopsRigidMotions(coarse)) mark(0.0);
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
        throw MultigridFailure(
            "the coarsest grid's stiffness matrix could not be factorised "
            "(singular or too ill-conditioned)");
}

// The product of a node's stencil with the values round it, formed as the
// sum of K_ij (x_j - x_i) over the neighbours j: a stencil's blocks sum to
// zero (a rigid translation takes no force), so this is K x, and its
// round-off scales with the differences between neighbours rather than
// with the values. A strip pulled along its length has values thousands of
// times its neighbour differences, and its soft sideways bending would take
// up round-off of the values many times over. At the first
// and last node of a row the columns beyond the row may be left out: their
// weights are zero, and their memory is another row's, which a sweep may be
// writing at the time.
template <int firstColumn = -1, int lastColumn = 1>
inline DoublePair StencilProduct(const double* s, const double* x, std::ptrdiff_t row) {
    // A sum per stencil row, so that the three run side by side.
    const DoublePair centre = DoublePair::Load(x);
    DoublePair y[3] = {DoublePair::Zero(), DoublePair::Zero(), DoublePair::Zero()};
    for (int r = -1; r <= 1; ++r) {
        for (int c = firstColumn; c <= lastColumn; ++c) {
            if (r == 0 && c == 0) continue;
            y[r + 1] = y[r + 1] + BlockTimes(s + ((r + 1) * 3 + c + 1) * BlockSize,
                                             DoublePair::Load(x + r * row + 2 * c) - centre);
        }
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

}  // namespace

void Multiply(const Level& level, const double* x, double* out) { StencilPass<false>(level, nullptr, x, out); }

double MultiplyAndProduct(const Level& level, const double* x, double* out) {
    return StencilPass<false, true>(level, nullptr, x, out);
}

namespace {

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

// coarse = (interpolation)^T (b - K x), zero at held coarse degrees of
// freedom. The residual is formed a fine row at a time, as the coarse rows
// that gather from it come to it, in a ring of rows per block of coarse
// rows (one per thread at a time), and never stored whole: a fine row that
// two blocks share is formed by each.
//
// The ring is the block's own, not the thread's: MinGW's thread_local frees
// a thread's storage before it destroys the objects in it, so a pool thread
// ending with a thread_local vector reads freed memory in its destructor.
// A slot is written before it is read, so the ring is left uninitialised.
void RestrictResidual(const Level& fine, const double* b, const double* x, const Level& coarse, double* out) {
    const LineGather& gx = fine.coarserGatherX;
    const LineGather& gy = fine.coarserGatherY;
    const Index rowValues = 2 * fine.rowNodes;
    ParallelFor(coarse.ny + 1, RowBlock(2 * coarse.rowNodes, coarse.ny + 1), [&](Index firstRow, Index lastRow) {
        const std::unique_ptr<double[]> ring(new double[static_cast<std::size_t>(ResidualRingRows * rowValues)]);
        Index inSlot[ResidualRingRows];
        std::fill(inSlot, inSlot + ResidualRingRows, Index{-1});
        const auto residualRow = [&](Index fineRow) {
            double* slot = ring.get() + (fineRow % ResidualRingRows) * rowValues;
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

}  // namespace

double VCycle(std::vector<Level>& levels, std::size_t l, const double* b, double* x, bool sumProduct) {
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
            level.widthX.assign(static_cast<std::size_t>(grid.nx), 1.0);
            level.widthY.assign(static_cast<std::size_t>(grid.ny), 1.0);
            level.held.resize(static_cast<std::size_t>(level.nodes));
            ParallelFor(level.nodes, VectorBlock, [&](Index first, Index last) {
                for (Index n = first; n < last; ++n)
                    level.held[n] =
                        static_cast<unsigned char>((fixed[2 * n] ? HeldX : 0) | (fixed[2 * n + 1] ? HeldY : 0));
            });
        } else {
            Level& finer = levels[l - 1];
            level.widthX.assign(static_cast<std::size_t>(level.nx), plan[l].cellX);
            level.widthY.assign(static_cast<std::size_t>(level.ny), plan[l].cellY);
            finer.toCoarserX = LineTransfers(finer.nx, level.nx);
            finer.toCoarserY = LineTransfers(finer.ny, level.ny);
            finer.coarserGatherX = Transpose(finer.toCoarserX, level.nx + 1);
            finer.coarserGatherY = Transpose(finer.toCoarserY, level.ny + 1);
            MarkHeld(finer, level);
            level.solution.Allocate(level.nodes, GridMargin(level.rowNodes));
            level.rhs.Allocate(level.nodes, GridMargin(level.rowNodes));
        }
        BuildStencils(level, stiffness);
    }
    return levels;
}

CoarsestFactoring::CoarsestFactoring(Level& coarsest)
    : done_(std::async(std::launch::async, [&coarsest] { FactorCoarsest(coarsest); })) {}

}  // namespace torlek::solver::multigrid
