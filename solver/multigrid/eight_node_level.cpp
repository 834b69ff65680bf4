// The eight-node level (eight_node_level.h): its lattice and stencils, the
// Chebyshev smoother and its eigenvalue estimate, the restriction to and
// prolongation from the four-node grid's corners, and its cycle.

#include "multigrid/eight_node_level.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "multigrid/multigrid_failure.h"
#include "solve/element_stiffnesses.h"

namespace torlek::solver::multigrid {
namespace {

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

// An interior node's stencil is mirror symmetric both ways: the block at
// (-dx, dy) and at (dx, -dy) is the one at (dx, dy) with its off-diagonal
// entries negated, the block at (-dx, -dy) the same as at (dx, dy), and a
// block on an axis has no off-diagonal entries. Its product then takes one
// block per group of mirrored points. The groups per node class, by their
// point with dx, dy >= 0: off the axes (four points), on the x axis and on
// the y axis (two points each).
struct MirrorOffset {
    int dx, dy;
    bool diagonalZero = false;  // the block's diagonal is zero: its product takes O alone
};

// The values of the five lattice rows round a row j, from j - 2 up: where
// each row's first node's values lie (beyond the plate's edges, in the
// vectors' zero margins).
struct LatticeRows {
    const double* start[QuadraticSpan];
};

constexpr int FloorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// Where a node of a class, at lattice column a, finds the values of the
// lattice points round it: in lattice row j + dy, a corner row holds the
// point dx along at column a + dx, a mid-side row at (a + dx) / 2 rounded
// down, that is a / 2 and then FloorHalf(a % 2 + dx).
template <int ColumnParity, int RowParity>
struct NodePlace {
    static constexpr bool CornerRow(int dy) { return (RowParity + dy) % 2 == 0; }
    // The node's own column in row j + dy's numbering, and the values from
    // there to the point dx along.
    static Index Column(Index a, int dy) { return CornerRow(dy) ? a : a / 2; }
    static constexpr std::ptrdiff_t Offset(int dx, int dy) {
        return 2 * (CornerRow(dy) ? dx : FloorHalf(ColumnParity + dx));
    }
    static const double* Point(const LatticeRows& rows, Index a, int dx, int dy) {
        return rows.start[dy + QuadraticReach] + 2 * Column(a, dy) + Offset(dx, dy);
    }
};
using CornerPlace = NodePlace<0, 0>;
using HorizontalMidPlace = NodePlace<1, 0>;
using VerticalMidPlace = NodePlace<0, 1>;

struct CornerMirrors : CornerPlace {
    static constexpr MirrorOffset quads[] = {{1, 2}, {2, 2}, {2, 1}};
    static constexpr int alongX[] = {1, 2};
    static constexpr int alongY[] = {1, 2};
};
struct HorizontalMidMirrors : HorizontalMidPlace {
    static constexpr MirrorOffset quads[] = {{1, 2}, {1, 1, true}};
    static constexpr int alongX[] = {1};
    static constexpr int alongY[] = {2};
};
struct VerticalMidMirrors : VerticalMidPlace {
    static constexpr MirrorOffset quads[] = {{2, 1}, {1, 1, true}};
    static constexpr int alongX[] = {2};
    static constexpr int alongY[] = {1};
};
// Values per class in QuadraticLevel::mirrored: a whole block per group off
// the axes, a diagonal per group on one.
template <typename Mirrors>
constexpr int MirroredValues() {
    return static_cast<int>(std::size(Mirrors::quads)) * BlockSize +
           static_cast<int>(std::size(Mirrors::alongX) + std::size(Mirrors::alongY)) * 2;
}
constexpr int MirroredClassSize = MirroredValues<CornerMirrors>();
enum MirroredClass { CornerClass, HorizontalMidClass, VerticalMidClass, MirroredClasses };

// Lattice positions of the eight-node element's nodes from its lower-left corner.
constexpr int SerendipityX[QuadraticNodes] = {0, 2, 2, 0, 1, 2, 1, 0};
constexpr int SerendipityY[QuadraticNodes] = {0, 0, 2, 2, 0, 1, 2, 1};

// The Chebyshev smoother damps the eigenvalues of D^-1 K (D the nodal
// diagonal blocks) from this fraction of the largest up to the largest; the
// coarse four-node levels take the rest. The largest is estimated by power
// iteration and raised by a margin, as the estimate is from below. The
// smoother takes two steps each side of the coarse correction; they damp
// every eigenvalue below (1 + ChebyshevLowFraction) times the upper end, so
// an estimate a little short costs little. Six power steps from the hashed
// start come to 0.91 of the largest on every grid, Poisson ratio and cell
// shape tried, the margin then to the largest; more steps cost a sweep each
// and take as many iterations or more.
constexpr double ChebyshevLowFraction = 0.12;
constexpr int PowerIterations = 6;
constexpr double LargestEigenvalueMargin = 1.1;

// The stencil and relaxation types of the interior node classes.
constexpr int CornerType = InnerCornerLine * LatticeLineKinds + InnerCornerLine;
constexpr int HorizontalMidType = InnerCornerLine * LatticeLineKinds + MidSideLine;
constexpr int VerticalMidType = MidSideLine * LatticeLineKinds + InnerCornerLine;

// The stencil and relaxation type of lattice point (a, b).
int TypeOf(const QuadraticLevel& level, Index a, Index b) { return level.lineY[b] * LatticeLineKinds + level.lineX[a]; }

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
    // The elements' shared matrix, as the check and the refinement's
    // residual take it (solve/element_stiffnesses.h).
    const ElementMatrix k = RectangleStiffness(formulation, material, grid.dx, grid.dy);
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
            // A mid-side node's coupling to the mid-side nodes of the
            // element's adjacent sides, at (+-1, +-1), has no diagonal: the
            // integrands of K_xx and K_yy there are odd in one direction, and
            // what the element matrix holds is round-off.
            if (tx == MidSideLine || ty == MidSideLine)
                for (int dy : {-1, 1})
                    for (int dx : {-1, 1})
                        for (int r = 0; r < 2; ++r)
                            stencil[((dy + QuadraticReach) * QuadraticSpan + dx + QuadraticReach) * BlockSize +
                                    BlockEntry(r, r)] = 0;
            // Minus the sum of the others: the blocks sum to zero exactly.
            double* centre = stencil + QuadraticCentrePoint * BlockSize;
            std::fill(centre, centre + BlockSize, 0.0);
            for (int point = 0; point < QuadraticPoints; ++point)
                if (point != QuadraticCentrePoint)
                    for (int e = 0; e < BlockSize; ++e) centre[e] -= stencil[point * BlockSize + e];
            InvertDiagonalBlock(stencil + QuadraticCentrePoint * BlockSize,
                                level.relaxation.data() + static_cast<std::size_t>(type) * HeldPatterns * BlockSize);
        }
    }
}

int StencilPoint(int dx, int dy) { return (dy + QuadraticReach) * QuadraticSpan + dx + QuadraticReach; }

// Gathers one interior class's mirrored blocks from its full stencil and
// checks that the mirrored points hold them exactly: each point sums at most
// two elements' entries, and the elements are mirror images of one another.
template <typename Mirrors>
void GatherMirrored(const double* stencil, double* out) {
    const auto block = [&](int dx, int dy) { return stencil + StencilPoint(dx, dy) * BlockSize; };
    const auto mirrors = [&](const double* a, const double* b, double offSign) {
        return a[0] == b[0] && a[1] == b[1] && a[2] == offSign * b[2] && a[3] == offSign * b[3];
    };
    bool exact = true;
    for (const MirrorOffset& o : Mirrors::quads) {
        const double* k = block(o.dx, o.dy);
        exact = exact && mirrors(k, block(-o.dx, -o.dy), 1) && mirrors(k, block(-o.dx, o.dy), -1) &&
                mirrors(k, block(o.dx, -o.dy), -1) && (!o.diagonalZero || (k[0] == 0 && k[1] == 0));
        out = std::copy(k, k + BlockSize, out);
    }
    const auto axis = [&](const double* k, const double* mirror) {
        exact = exact && k[2] == 0 && k[3] == 0 && mirrors(k, mirror, 1);
        return std::copy(k, k + 2, out);
    };
    for (int dx : Mirrors::alongX) out = axis(block(dx, 0), block(-dx, 0));
    for (int dy : Mirrors::alongY) out = axis(block(0, dy), block(0, -dy));
    if (!exact) throw std::logic_error("an interior eight-node stencil is not mirror symmetric");
}

void BuildMirroredStencils(QuadraticLevel& level) {
    level.mirrored.assign(static_cast<std::size_t>(MirroredClasses) * MirroredClassSize, 0.0);
    const auto stencilOf = [&](int lineY, int lineX) {
        return level.stencils.data() +
               static_cast<std::size_t>(lineY * LatticeLineKinds + lineX) * QuadraticStencilSize;
    };
    double* out = level.mirrored.data();
    GatherMirrored<CornerMirrors>(stencilOf(InnerCornerLine, InnerCornerLine), out + CornerClass * MirroredClassSize);
    GatherMirrored<HorizontalMidMirrors>(stencilOf(InnerCornerLine, MidSideLine),
                                         out + HorizontalMidClass * MirroredClassSize);
    GatherMirrored<VerticalMidMirrors>(stencilOf(MidSideLine, InnerCornerLine),
                                       out + VerticalMidClass * MirroredClassSize);
}

}  // namespace

QuadraticLevel BuildQuadraticLevel(const UniformGrid& grid, const Material& material, ElementFormulation formulation,
                                   const std::vector<unsigned char>& fixed) {
    QuadraticLevel level;
    level.columns = 2 * grid.nx + 1;
    level.rows = 2 * grid.ny + 1;
    level.midSideRow = grid.nx + 1;
    level.nodes = grid.ny * level.PairNodes() + level.columns;
    level.lineX.resize(static_cast<std::size_t>(level.columns));
    level.lineY.resize(static_cast<std::size_t>(level.rows));
    for (Index a = 0; a < level.columns; ++a) level.lineX[a] = LineKind(a, level.columns - 1);
    for (Index b = 0; b < level.rows; ++b) level.lineY[b] = LineKind(b, level.rows - 1);
    level.held.resize(static_cast<std::size_t>(level.nodes));
    for (Index n = 0; n < level.nodes; ++n)
        level.held[n] = static_cast<unsigned char>((fixed[2 * n] ? HeldX : 0) | (fixed[2 * n + 1] ? HeldY : 0));
    BuildQuadraticStencils(level, grid, material, formulation);
    BuildMirroredStencils(level);
    level.Allocate(level.residual);
    level.Allocate(level.direction);
    return level;
}

std::vector<unsigned char> CornerHeld(const QuadraticLevel& level, const UniformGrid& grid) {
    std::vector<unsigned char> cornerFixed(static_cast<std::size_t>(2 * (grid.nx + 1) * (grid.ny + 1)));
    for (Index j = 0; j <= grid.ny; ++j)
        for (Index i = 0; i <= grid.nx; ++i)
            for (int d = 0; d < 2; ++d)
                cornerFixed[2 * (j * (grid.nx + 1) + i) + d] = level.held[level.NodeAt(2 * i, 2 * j)] & (1 << d);
    // Mid-side nodes held between corners draw on both corners.
    ForEachLatticeNode(level, 0, level.rows, [&](Index a, Index b, Index n) {
        if (a % 2 == 0 && b % 2 == 0) return;
        const Index first = (b / 2) * (grid.nx + 1) + a / 2;
        const Index next = first + (b % 2 == 1 ? grid.nx + 1 : 1);
        for (int d = 0; d < 2; ++d)
            if (level.held[n] & (1 << d)) cornerFixed[2 * first + d] = cornerFixed[2 * next + d] = 1;
    });
    return cornerFixed;
}

namespace {

// The product of a node's stencil with the values round it, over the
// points it couples to; the node is of Place's class at lattice column a,
// its row's neighbourhood `rows`. Formed as the sum of K_ij (x_j - x_i), as
// the four-node stencil product is (four_node_hierarchy.cpp): the blocks sum
// to zero.
template <typename Place, std::size_t count>
inline DoublePair CouplingProduct(const double* stencil, const int (&points)[count], const LatticeRows& rows, Index a) {
    // Two sums side by side, added at the end.
    const DoublePair centre = DoublePair::Load(Place::Point(rows, a, 0, 0));
    DoublePair y[2] = {DoublePair::Zero(), DoublePair::Zero()};
#pragma GCC unroll 32
    for (std::size_t p = 0; p < count; ++p) {
        if (points[p] == QuadraticCentrePoint) continue;
        const double* xn = Place::Point(rows, a, points[p] % QuadraticSpan - QuadraticReach,
                                        points[p] / QuadraticSpan - QuadraticReach);
        y[p % 2] = y[p % 2] + BlockTimes(stencil + points[p] * BlockSize, DoublePair::Load(xn) - centre);
    }
    return y[0] + y[1];
}

// The product of an interior node's stencil, by its mirrored groups
// (MirrorOffset): a group off the axes adds D (p + q) + O swap(p - q), p the
// sum of the differences x_j - x_i at (dx, dy) and (-dx, -dy), q at (-dx, dy)
// and (dx, -dy), D the block's diagonal and O its other entries; a group on
// an axis adds D times the sum of its two differences.
template <typename Mirrors>
inline DoublePair MirroredProduct(const double* blocks, const LatticeRows& rows, Index a) {
    const DoublePair centre = DoublePair::Load(Mirrors::Point(rows, a, 0, 0));
    const auto difference = [&](int dx, int dy) { return DoublePair::Load(Mirrors::Point(rows, a, dx, dy)) - centre; };
    DoublePair y[2] = {DoublePair::Zero(), DoublePair::Zero()};
    int term = 0;
#pragma GCC unroll 8
    for (const MirrorOffset& o : Mirrors::quads) {
        const DoublePair p = difference(o.dx, o.dy) + difference(-o.dx, -o.dy);
        const DoublePair q = difference(-o.dx, o.dy) + difference(o.dx, -o.dy);
        const DoublePair off = DoublePair::Load(blocks + 2) * (p - q).Swapped();
        y[term % 2] = y[term % 2] + (o.diagonalZero ? off : DoublePair::Load(blocks) * (p + q) + off);
        blocks += BlockSize;
        ++term;
    }
#pragma GCC unroll 8
    for (int dx : Mirrors::alongX) {
        y[term % 2] = y[term % 2] + DoublePair::Load(blocks) * (difference(dx, 0) + difference(-dx, 0));
        blocks += 2;
        ++term;
    }
#pragma GCC unroll 8
    for (int dy : Mirrors::alongY) {
        y[term % 2] = y[term % 2] + DoublePair::Load(blocks) * (difference(0, dy) + difference(0, -dy));
        blocks += 2;
        ++term;
    }
    return y[0] + y[1];
}

// The neighbourhood of lattice row j in x.
LatticeRows RowsAround(const QuadraticLevel& level, const double* x, Index j) {
    const Index own = level.RowStart(j);
    const Index ownNodes = j % 2 == 0 ? level.columns : level.midSideRow;
    const Index belowNodes = j % 2 == 0 ? level.midSideRow : level.columns;
    const Index pair = level.PairNodes();
    return {{x + 2 * (own - pair), x + 2 * (own - belowNodes), x + 2 * own, x + 2 * (own + ownNodes),
             x + 2 * (own + pair)}};
}

// Calls store(n, type, K x at n) for every node n of lattice row j, in
// order: the mirrored product inside, the full stencil on the boundary's
// lines.
template <typename Store>
inline void RowProducts(const QuadraticLevel& level, const double* x, Index j, Store store) {
    const Index last = level.columns - 1;
    const Index first = level.RowStart(j);
    const LatticeRows rows = RowsAround(level, x, j);
    const double* stencilRow =
        level.stencils.data() + static_cast<std::size_t>(level.lineY[j]) * LatticeLineKinds * QuadraticStencilSize;
    const int rowType = level.lineY[j] * LatticeLineKinds;
    const auto full = [&](Index a, auto place, const auto& points) {
        using Place = decltype(place);
        store(first + Place::Column(a, 0), rowType + level.lineX[a],
              CouplingProduct<Place>(stencilRow + static_cast<std::size_t>(level.lineX[a]) * QuadraticStencilSize,
                                     points, rows, a));
    };
    const double* mirrored = level.mirrored.data();
    const auto inner = [&](Index a, auto mirrors, int nodeClass, int type) {
        using Mirrors = decltype(mirrors);
        store(first + Mirrors::Column(a, 0), type,
              MirroredProduct<Mirrors>(mirrored + nodeClass * MirroredClassSize, rows, a));
    };
    if (j == 0 || j == level.rows - 1) {
        full(0, CornerPlace{}, CornerCoupling);
        for (Index a = 1; a < last; a += 2) {
            full(a, HorizontalMidPlace{}, HorizontalMidCoupling);
            full(a + 1, CornerPlace{}, CornerCoupling);
        }
    } else if (j % 2 == 1) {
        full(0, VerticalMidPlace{}, VerticalMidCoupling);
        for (Index a = 2; a < last; a += 2) inner(a, VerticalMidMirrors{}, VerticalMidClass, VerticalMidType);
        full(last, VerticalMidPlace{}, VerticalMidCoupling);
    } else {
        full(0, CornerPlace{}, CornerCoupling);
        for (Index a = 1; a < last - 1; a += 2) {
            inner(a, HorizontalMidMirrors{}, HorizontalMidClass, HorizontalMidType);
            inner(a + 1, CornerMirrors{}, CornerClass, CornerType);
        }
        inner(last - 1, HorizontalMidMirrors{}, HorizontalMidClass, HorizontalMidType);
        full(last, CornerPlace{}, CornerCoupling);
    }
}

template <typename Body>
void ParallelOverLatticeRows(const QuadraticLevel& level, Body body) {
    ParallelFor(level.rows, RowBlock(2 * level.columns, level.rows), body);
}

// out = b - K x, or K x without b; zero at held degrees of freedom. x must
// be zero at held degrees of freedom. out may be b.
template <bool withRhs>
void QuadraticStencilPass(const QuadraticLevel& level, const double* b, const double* x, double* out) {
    ParallelOverLatticeRows(level, [&](Index firstRow, Index lastRow) {
        for (Index j = firstRow; j < lastRow; ++j)
            RowProducts(level, x, j,
                        [&](Index n, int, DoublePair kx) { StoreFree(level.held[n], n, b, withRhs, kx, out); });
    });
}

}  // namespace

namespace {

// The two steps of the Chebyshev iteration for K x = b from x = 0, a fixed
// polynomial in D^-1 K, symmetric, so that the cycle may smooth with it
// before and after the coarse correction: d1 = first D^-1 r0, then
// d2 = keep d1 + scale D^-1 r1 (r1 = r0 - K d1), x = d1 + d2.
struct ChebyshevWeights {
    double first, keep, scale;
};

ChebyshevWeights WeightsOf(const QuadraticLevel& level) {
    const double theta = (level.highEigenvalue + level.lowEigenvalue) / 2;
    const double delta = (level.highEigenvalue - level.lowEigenvalue) / 2;
    const double sigma = theta / delta;
    const double rho = 1 / sigma;
    const double rhoNext = 1 / (2 * sigma - rho);
    return {1 / theta, rhoNext * rho, 2 * rhoNext / delta};
}

// D^-1 r at node n of this type, its held degrees of freedom dropped.
inline DoublePair Relaxed(const QuadraticLevel& level, int type, Index n, DoublePair r) {
    return BlockTimes(
        level.relaxation.data() + (static_cast<std::size_t>(type) * HeldPatterns + level.held[n]) * BlockSize, r);
}

// b - y at node n, zero at its held degrees of freedom.
inline DoublePair FreeDifference(unsigned char held, const double* b, Index n, DoublePair y) {
    return DoublePair::Load(FreeFactors[held]) * (DoublePair::Load(b + 2 * n) - y);
}

// The cycle's passes over the lattice, each one sweep of the vectors it
// names (the Chebyshev steps, residuals and transfers fused where a node's
// result needs only its own values of what the sweep writes). x must be
// zero at held degrees of freedom, and the results are.

// d = first D^-1 b.
void FirstStepFromZero(const QuadraticLevel& level, const double* b, const ChebyshevWeights& w, double* d) {
    ParallelOverLatticeRows(level, [&](Index firstRow, Index lastRow) {
        ForEachLatticeNode(level, firstRow, lastRow, [&](Index a, Index j, Index n) {
            (DoublePair::Both(&w.first) * Relaxed(level, TypeOf(level, a, j), n, DoublePair::Load(b + 2 * n)))
                .Store(d + 2 * n);
        });
    });
}

// r = b - K d, then next = keep d + scale D^-1 r.
void ResidualAndStep(const QuadraticLevel& level, const double* b, const double* d, const ChebyshevWeights& w,
                     double* r, double* next) {
    ParallelOverLatticeRows(level, [&](Index firstRow, Index lastRow) {
        for (Index j = firstRow; j < lastRow; ++j) {
            RowProducts(level, d, j, [&](Index n, int type, DoublePair kd) {
                const DoublePair rn = FreeDifference(level.held[n], b, n, kd);
                rn.Store(r + 2 * n);
                (DoublePair::Both(&w.keep) * DoublePair::Load(d + 2 * n) +
                 DoublePair::Both(&w.scale) * Relaxed(level, type, n, rn))
                    .Store(next + 2 * n);
            });
        }
    });
}

// out = the residual r - K d restricted to the four-node grid of the same
// elements, whose nodes are the lattice's even-even points: the eight-node
// field a corner value stands for has mid-side values the means of the two
// corners either side. The residual is formed row by row as the
// restriction takes it, never stored: per block of corner rows, its rows
// and the mid-side rows between and either side. In a corner row, corner i
// is node 2 i and its neighbours 2 i - 1 and 2 i + 1; in a mid-side row,
// the node above or below corner i is node i.
void RestrictedResidual(const QuadraticLevel& fine, const double* r, const double* d, const Level& coarse,
                        double* out) {
    const std::size_t cornerRowValues = 2 * static_cast<std::size_t>(fine.columns);
    const std::size_t midSideRowValues = 2 * static_cast<std::size_t>(fine.midSideRow);
    ParallelFor(coarse.ny + 1, RowBlock(2 * coarse.rowNodes, coarse.ny + 1), [&](Index firstRow, Index lastRow) {
        std::vector<double> rows(cornerRowValues + 2 * midSideRowValues);
        double *middle = rows.data(), *below = middle + cornerRowValues, *above = below + midSideRowValues;
        const auto residualRow = [&](Index b, double* row) {
            const Index start = fine.RowStart(b);
            RowProducts(fine, d, b, [&](Index n, int, DoublePair kd) {
                FreeDifference(fine.held[n], r, n, kd).Store(row + 2 * (n - start));
            });
        };
        if (firstRow > 0) residualRow(2 * firstRow - 1, above);
        for (Index j = firstRow; j < lastRow; ++j) {
            std::swap(below, above);
            residualRow(2 * j, middle);
            if (j < coarse.ny) residualRow(2 * j + 1, above);
            for (Index i = 0; i <= coarse.nx; ++i) {
                const Index c = j * coarse.rowNodes + i;
                for (int k = 0; k < 2; ++k) {
                    const double* v = middle + 4 * i + k;
                    double sides = 0;
                    if (i > 0) sides += v[-2];
                    if (i < coarse.nx) sides += v[2];
                    if (j > 0) sides += below[2 * i + k];
                    if (j < coarse.ny) sides += above[2 * i + k];
                    out[2 * c + k] = (coarse.held[c] & (1 << k)) ? 0.0 : v[0] + sides / 2;
                }
            }
        }
    });
}

// x = (d + x) + the correction from the corners' values, mid-side nodes
// taking the means of the two corners either side.
void ProlongAndSum(const QuadraticLevel& fine, const Level& coarse, const double* values, const double* d, double* x) {
    ParallelOverLatticeRows(fine, [&](Index firstRow, Index lastRow) {
        ForEachLatticeNode(fine, firstRow, lastRow, [&](Index a, Index b, Index n) {
            const Index first = (b / 2) * coarse.rowNodes + a / 2;
            const Index next = first + (b % 2 == 1 ? coarse.rowNodes : a % 2 == 1 ? 1 : 0);
            (DoublePair::Load(d + 2 * n) + DoublePair::Load(x + 2 * n)).Store(x + 2 * n);
            for (int k = 0; k < 2; ++k) {
                if (fine.held[n] & (1 << k)) continue;
                x[2 * n + k] += (values[2 * first + k] + values[2 * next + k]) / 2;
            }
        });
    });
}

// r = b - K x, then d = first D^-1 r.
void ResidualAndFirstStep(const QuadraticLevel& level, const double* b, const double* x, const ChebyshevWeights& w,
                          double* r, double* d) {
    ParallelOverLatticeRows(level, [&](Index firstRow, Index lastRow) {
        for (Index j = firstRow; j < lastRow; ++j) {
            RowProducts(level, x, j, [&](Index n, int type, DoublePair kx) {
                const DoublePair rn = FreeDifference(level.held[n], b, n, kx);
                rn.Store(r + 2 * n);
                (DoublePair::Both(&w.first) * Relaxed(level, type, n, rn)).Store(d + 2 * n);
            });
        }
    });
}

// The second step after the first step d from x: x = (x + d) + (keep d +
// scale D^-1 (r - K d)). Returns b . x, summed in blocks of rows in order.
double SecondStepAndProduct(const QuadraticLevel& level, const double* b, const double* r, const double* d,
                            const ChebyshevWeights& w, double* x) {
    return ParallelSum(level.rows, RowBlock(2 * level.columns, level.rows), [&](Index firstRow, Index lastRow) {
        DoublePair product = DoublePair::Zero();
        for (Index j = firstRow; j < lastRow; ++j) {
            RowProducts(level, d, j, [&](Index n, int type, DoublePair kd) {
                const DoublePair dn = DoublePair::Load(d + 2 * n);
                const DoublePair step =
                    DoublePair::Both(&w.keep) * dn +
                    DoublePair::Both(&w.scale) * Relaxed(level, type, n, FreeDifference(level.held[n], r, n, kd));
                const DoublePair xn = DoublePair::Load(x + 2 * n) + dn + step;
                xn.Store(x + 2 * n);
                product = product + DoublePair::Load(b + 2 * n) * xn;
            });
        }
        return product.First() + product.Second();
    });
}

// The power iteration's start at degree of freedom k of the lattice (2 n + d
// at lattice point n = b * columns + a), in [1, 2): a hash of k
// (splitmix64), so that the start has a share of every eigenvector on any
// lattice. A pattern periodic in k (k * p % q) changes along a row by steps
// that can be nearly a multiple of q, and is then smooth there: its share of
// the largest eigenvectors is too small for the steps taken, and the
// estimate falls short.
double PowerStart(Index k) {
    std::uint64_t z = static_cast<std::uint64_t>(k) + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    return 1 + static_cast<double>(z >> 11) * 0x1p-53;
}

}  // namespace

void Multiply(const QuadraticLevel& level, const double* x, double* out) {
    QuadraticStencilPass<false>(level, nullptr, x, out);
}

// The largest eigenvalue of D^-1 K by power iteration from a fixed start:
// v = D^-1 K v / |v| grows by that eigenvalue once v has settled. Each step
// is one sweep, into the other vector, forming the new |v| beside; so is the
// start's. The sums go in blocks of rows in order.
void EstimateEigenvalues(QuadraticLevel& level) {
    GridVector vectors[2];
    for (GridVector& v : vectors) level.Allocate(v);
    double* v = vectors[0].Data();
    double* next = vectors[1].Data();
    const double startSquared =
        ParallelSum(level.rows, RowBlock(2 * level.columns, level.rows), [&](Index firstRow, Index lastRow) {
            DoublePair sum = DoublePair::Zero();
            ForEachLatticeNode(level, firstRow, lastRow, [&](Index a, Index b, Index n) {
                const Index k = 2 * (b * level.columns + a);
                const double hashed[2] = {PowerStart(k), PowerStart(k + 1)};
                const DoublePair start = DoublePair::Load(FreeFactors[level.held[n]]) * DoublePair::Load(hashed);
                start.Store(v + 2 * n);
                sum = sum + start * start;
            });
            return sum.First() + sum.Second();
        });
    double norm = std::sqrt(startSquared);
    double growth = 0;
    for (int k = 0; k < PowerIterations && norm > 0; ++k) {
        const double scale = 1 / norm;
        const double squared =
            ParallelSum(level.rows, RowBlock(2 * level.columns, level.rows), [&](Index firstRow, Index lastRow) {
                DoublePair sum = DoublePair::Zero();
                for (Index j = firstRow; j < lastRow; ++j) {
                    RowProducts(level, v, j, [&](Index n, int type, DoublePair kv) {
                        const DoublePair kvFree = DoublePair::Load(FreeFactors[level.held[n]]) * kv;
                        const DoublePair w = DoublePair::Both(&scale) * Relaxed(level, type, n, kvFree);
                        w.Store(next + 2 * n);
                        sum = sum + w * w;
                    });
                }
                return sum.First() + sum.Second();
            });
        std::swap(v, next);
        growth = norm = std::sqrt(squared);
    }
    if (!(growth > 0) || !std::isfinite(growth))
        throw MultigridFailure("the eight-node stiffness has no positive spread of eigenvalues");
    level.highEigenvalue = LargestEigenvalueMargin * growth;
    level.lowEigenvalue = ChebyshevLowFraction * level.highEigenvalue;
}

double MultiplyAndProduct(const QuadraticLevel& level, const double* x, double* out) {
    return ParallelSum(level.rows, RowBlock(2 * level.columns, level.rows), [&](Index firstRow, Index lastRow) {
        DoublePair product = DoublePair::Zero();
        for (Index j = firstRow; j < lastRow; ++j) {
            RowProducts(level, x, j, [&](Index n, int, DoublePair kx) {
                const DoublePair y = DoublePair::Load(FreeFactors[level.held[n]]) * kx;
                y.Store(out + 2 * n);
                product = product + DoublePair::Load(x + 2 * n) * y;
            });
        }
        return product.First() + product.Second();
    });
}

double EightNodeCycle(QuadraticLevel& level, std::vector<Level>& corners, const double* b, double* x) {
    Level& coarse = corners.front();
    const ChebyshevWeights w = WeightsOf(level);
    double* r = level.residual.Data();
    double* d = level.direction.Data();
    // Smoothing from zero; x holds the second step until the correction
    // adds the two.
    FirstStepFromZero(level, b, w, d);
    ResidualAndStep(level, b, d, w, r, x);
    RestrictedResidual(level, r, x, coarse, coarse.rhs.Data());
    VCycle(corners, 0, coarse.rhs.Data(), coarse.solution.Data());
    ProlongAndSum(level, coarse, coarse.solution.Data(), d, x);
    // Smoothing from the corrected x.
    ResidualAndFirstStep(level, b, x, w, r, d);
    return SecondStepAndProduct(level, b, r, d, w, x);
}

}  // namespace torlek::solver::multigrid
