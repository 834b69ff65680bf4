#pragma once
// Two doubles worked side by side: the x and y values of a node, or a
// column of a 2 x 2 block. One SSE2 register where the target has SSE2
// (every x86-64 processor), else two plain doubles; both round alike, as
// each lane does the same multiplications and additions in the same order.

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TORLEK_DOUBLE_PAIR_SSE2 1
#endif

namespace torlek::solver {

#ifdef TORLEK_DOUBLE_PAIR_SSE2

struct DoublePair {
    __m128d v;

    static DoublePair Zero() { return {_mm_setzero_pd()}; }
    static DoublePair Load(const double* p) { return {_mm_loadu_pd(p)}; }
    static DoublePair Both(const double* p) { return {_mm_load1_pd(p)}; }
    void Store(double* p) const { _mm_storeu_pd(p, v); }
    double First() const { return _mm_cvtsd_f64(v); }
    double Second() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
    DoublePair Swapped() const { return {_mm_shuffle_pd(v, v, 1)}; }

    friend DoublePair operator+(DoublePair a, DoublePair b) { return {_mm_add_pd(a.v, b.v)}; }
    friend DoublePair operator-(DoublePair a, DoublePair b) { return {_mm_sub_pd(a.v, b.v)}; }
    friend DoublePair operator*(DoublePair a, DoublePair b) { return {_mm_mul_pd(a.v, b.v)}; }
};

#else

struct DoublePair {
    double first, second;

    static DoublePair Zero() { return {0, 0}; }
    static DoublePair Load(const double* p) { return {p[0], p[1]}; }
    static DoublePair Both(const double* p) { return {p[0], p[0]}; }
    void Store(double* p) const {
        p[0] = first;
        p[1] = second;
    }
    double First() const { return first; }
    double Second() const { return second; }
    DoublePair Swapped() const { return {second, first}; }

    friend DoublePair operator+(DoublePair a, DoublePair b) { return {a.first + b.first, a.second + b.second}; }
    friend DoublePair operator-(DoublePair a, DoublePair b) { return {a.first - b.first, a.second - b.second}; }
    friend DoublePair operator*(DoublePair a, DoublePair b) { return {a.first * b.first, a.second * b.second}; }
};

#endif

// A 2 x 2 block is stored as its diagonal (a00, a11), then its other two
// entries (a01, a10): its product with (x0, x1) is then the diagonal times
// (x0, x1) plus the others times (x1, x0), two products of pairs and a swap.
constexpr int BlockEntry(int row, int column) { return row == column ? row : 2 + row; }

inline DoublePair BlockTimes(const double* block, DoublePair x) {
    return DoublePair::Load(block) * x + DoublePair::Load(block + 2) * x.Swapped();
}

}  // namespace torlek::solver
