#include "script/number_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/listing_text.h"

namespace torlek::solver {
namespace {

bool Digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::int64_t Held(std::int64_t power) { return std::clamp(power, -PowerOfTenLimit, PowerOfTenLimit); }

// The power of ten of the first significant digit of a number's text in
// from_chars' form ([-]digits[.digits][e[+-]digits]), that from_chars read
// whole; 0 where every digit is 0.
std::int64_t PowerOfTen(const char* first, const char* last) {
    if (first != last && *first == '-') ++first;
    const char* mark = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
    const char* point = std::find(first, mark, '.');
    const char* significant = std::find_if(first, mark, [](char c) { return Digit(c) && c != '0'; });
    if (significant == mark) return 0;
    std::int64_t power = significant < point ? point - significant - 1 : -(significant - point);
    if (mark == last) return power;
    const char* digit = mark + 1;
    const bool down = *digit == '-';
    if (*digit == '-' || *digit == '+') ++digit;
    std::int64_t exponent = 0;
    for (; digit != last && exponent <= PowerOfTenLimit; ++digit) exponent = exponent * 10 + (*digit - '0');
    return Held(power + (down ? -exponent : exponent));
}

}  // namespace

NumberReading ReadNumber(const std::string& text) {
    NumberReading reading;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no '+'; "+-1" stays refused.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    // from_chars also reads "inf" and "nan", which are no numbers here.
    if (first == last || !(Digit(*first) || *first == '-' || *first == '.')) return reading;
    const auto [end, error] = std::from_chars(first, last, reading.value);
    if (end != last) return reading;
    if (error == std::errc() && std::isfinite(reading.value)) {
        reading.kind = NumberKind::Number;
        return reading;
    }
    if (error != std::errc::result_out_of_range) return reading;
    reading.negative = *first == '-';
    reading.powerOfTen = PowerOfTen(first, last);
    reading.kind = reading.powerOfTen > 0 ? NumberKind::TooLarge : NumberKind::TooSmall;
    return reading;
}

std::string OutOfRangeText(const NumberReading& reading) {
    const char* sign = reading.negative ? "-" : "";
    const std::string power = std::abs(reading.powerOfTen) < PowerOfTenLimit
                                  ? Printed("%lld", static_cast<long long>(reading.powerOfTen))
                                  : std::string(reading.powerOfTen < 0 ? "-" : "") + "(more than 10^15)";
    if (reading.kind == NumberKind::TooLarge)
        return Printed("is about %s10^%s, too large for a double (at most about %.2g)", sign, power.c_str(),
                       std::numeric_limits<double>::max());
    return Printed(
        "is about %s10^%s, too near zero for a double (the least is about %.2g); write 0 where zero is meant", sign,
        power.c_str(), std::numeric_limits<double>::denorm_min());
}

}  // namespace torlek::solver
