#pragma once
// Double-double arithmetic for sums whose terms cancel: a value is an
// unevaluated sum hi + lo of two doubles, carried to about 32 digits. The
// error-free transformations (Knuth's TwoSum, Dekker's TwoProduct by
// Veltkamp's split) use only rounded additions and multiplications, so they
// give the same bits on every build. A file that includes this is compiled
// with contraction into fused multiply-adds off (solver/CMakeLists.txt): a
// contracted split is not exact.

namespace torlek::solver {

struct DoubleDouble {
    double hi = 0;
    double lo = 0;
    double Value() const { return hi + lo; }
};

// s + e = a + b exactly, s = fl(a + b).
inline void TwoSum(double a, double b, double& s, double& e) {
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// p + e = a * b exactly, p = fl(a * b), for |a * b| well inside the range.
inline void TwoProduct(double a, double b, double& p, double& e) {
    constexpr double Split = 134217729.0;  // 2^27 + 1
    p = a * b;
    const double ta = Split * a, tb = Split * b;
    const double ah = ta - (ta - a), al = a - ah;
    const double bh = tb - (tb - b), bl = b - bh;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

inline void AddTo(DoubleDouble& sum, double value) {
    double s, e;
    TwoSum(sum.hi, value, s, e);
    e += sum.lo;
    TwoSum(s, e, sum.hi, sum.lo);  // renormalised
}

inline void AddTo(DoubleDouble& sum, const DoubleDouble& value) {
    double s, e;
    TwoSum(sum.hi, value.hi, s, e);
    e += sum.lo + value.lo;
    TwoSum(s, e, sum.hi, sum.lo);
}

// sum += a * b, the product carried exactly.
inline void AddProduct(DoubleDouble& sum, double a, double b) {
    double p, e;
    TwoProduct(a, b, p, e);
    AddTo(sum, DoubleDouble{p, e});
}

}  // namespace torlek::solver
