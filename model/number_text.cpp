#include "number_text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "model_parameters.h"
#include "torlek_error.h"

namespace torlek {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\u3000'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

[[noreturn]] void ThrowNotANumber(const ParameterField& field, std::wstring_view text) {
    if (text.empty()) {
        throw ConversionError(L"“" + FieldName(field) + L"”一栏是空的。请输入一个数。");
    }
    throw ConversionError(L"“" + FieldName(field) + L"”一栏的“" + std::wstring(text) +
                          L"”不是数字。请输入一个数，例如 " + field.defaultText + L"。");
}

}  // namespace

double TextToNumber(std::wstring_view text, const NumberFormat& format, const ParameterField& field) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;

    // Rewrite the number in the plain ASCII form that from_chars reads, which
    // is independent of any locale.
    std::string plain;
    size_t i = begin;
    if (i < end && (text[i] == L'+' || text[i] == L'-')) {
        if (text[i] == L'-') plain += '-';
        ++i;
    }
    int integerDigits = 0;
    int fractionDigits = 0;
    int significantPosition = 0;  // decimal exponent of the first non-zero digit, +1
    bool seenNonZero = false;
    for (; i < end; ++i) {
        const wchar_t c = text[i];
        if (IsDigit(c)) {
            plain += static_cast<char>(c);
            ++integerDigits;
            if (c != L'0' || seenNonZero) {
                seenNonZero = true;
                ++significantPosition;
            }
        } else if (c == format.groupSeparator && c != format.decimalSeparator && integerDigits > 0 && i + 1 < end &&
                   IsDigit(text[i + 1])) {
            continue;  // grouping only between digits
        } else {
            break;
        }
    }
    if (i < end && text[i] == format.decimalSeparator) {
        plain += '.';
        for (++i; i < end && IsDigit(text[i]); ++i) {
            plain += static_cast<char>(text[i]);
            ++fractionDigits;
            if (!seenNonZero) {
                if (text[i] != L'0')
                    seenNonZero = true;
                else
                    --significantPosition;
            }
        }
    }
    if (integerDigits + fractionDigits == 0) ThrowNotANumber(field, text);

    long long exponent = 0;
    if (i < end && (text[i] == L'e' || text[i] == L'E')) {
        plain += 'e';
        ++i;
        if (i < end && (text[i] == L'+' || text[i] == L'-')) {
            if (text[i] == L'-') plain += '-';
            ++i;
        }
        const size_t exponentStart = i;
        bool negative = !plain.empty() && plain.back() == '-';
        for (; i < end && IsDigit(text[i]); ++i) {
            plain += static_cast<char>(text[i]);
            if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - L'0');
        }
        if (i == exponentStart) ThrowNotANumber(field, text);
        if (negative) exponent = -exponent;
    }
    if (i != end) ThrowNotANumber(field, text);

    double value = 0.0;
    const auto [last, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Out of range either way: far too large is an overflow, far too small
        // is as near to zero as a double can tell.
        if (seenNonZero && significantPosition + exponent > 0) {
            throw OverflowError(L"“" + FieldName(field) + L"”一栏的“" + std::wstring(text) +
                                L"”太大，超出双精度数的范围（溢出）。请输入较小的数。");
        }
        return plain.front() == '-' ? -0.0 : 0.0;
    }
    if (error != std::errc() || last != plain.data() + plain.size()) ThrowNotANumber(field, text);
    return value;
}

std::wstring NumberToText(double value) {
    if (value == 0.0) return L"0";  // also for -0, which the floor of a small load gives
    if (!std::isfinite(value)) return std::isnan(value) ? L"NaN" : (value < 0 ? L"-INF" : L"INF");

    // 15 significant digits in exponent form: d.dddddddddddddde±x
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    std::string scientific(buffer, result.ptr);
    const bool negative = scientific.front() == '-';
    if (negative) scientific.erase(0, 1);
    const size_t e = scientific.find('e');
    const int exponent = std::stoi(scientific.substr(e + 1));
    std::string digits = scientific.substr(0, 1) + scientific.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string text = negative ? "-" : "";
    if (exponent >= 15 || exponent < -5) {
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        const int magnitude = exponent < 0 ? -exponent : exponent;
        text += exponent < 0 ? "E-" : "E+";
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
    } else if (exponent < 0) {
        text += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (digits.size() <= static_cast<size_t>(exponent) + 1) {
        text += digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        text += digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
                digits.substr(static_cast<size_t>(exponent) + 1);
    }
    return std::wstring(text.begin(), text.end());
}

}  // namespace torlek
