#pragma once
// A number field's text read as a double, as the solver's command language
// writes numbers ("210e9", "-1.5", ".5", "+3"). A number that a double
// cannot hold is told apart from text that is no number, with its power of
// ten, so that a refusal can say how far out of range it is.

#include <cstdint>
#include <string>

namespace torlek::solver {

enum class NumberKind {
    Number,     // `value` holds it
    NotNumber,  // the text is not a number
    TooLarge,   // beyond the largest double (about 1.8e308)
    TooSmall,   // not zero, yet nearer zero than the least double (about 4.9e-324)
};

// Powers of ten beyond this, either way, are held at it.
constexpr std::int64_t PowerOfTenLimit = 1000000000000000;

struct NumberReading {
    NumberKind kind = NumberKind::NotNumber;
    double value = 0;
    // TooLarge and TooSmall: the number is about sign x 10^powerOfTen (the
    // power of its first significant digit), held within PowerOfTenLimit.
    std::int64_t powerOfTen = 0;
    bool negative = false;
};

NumberReading ReadNumber(const std::string& text);

// Why a field's number is out of range: "is about 10^200000, too large for
// a double (at most about 1.8e308)". Needs TooLarge or TooSmall.
std::string OutOfRangeText(const NumberReading& reading);

}  // namespace torlek::solver
