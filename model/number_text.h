#pragma once
// Text to number and back, for the numeric fields and the script. No Win32
// here.

#include <string>
#include <string_view>

namespace torlek {

struct ParameterField;  // model_parameters.h: the field a number is read for

// How the user's locale writes numbers; only reading depends on it.
struct NumberFormat {
    wchar_t decimalSeparator = L'.';
    wchar_t groupSeparator = L',';
};

// Reads a number as the user's locale writes it: surrounding blanks, a sign,
// group separators between integer digits, a decimal separator, an exponent.
// Throws ConversionError for an empty or non-numeric text and OverflowError for
// a number beyond the range of a double; `field` names the field in the message.
double TextToNumber(std::wstring_view text, const NumberFormat& format, const ParameterField& field);

// At most 15 significant digits, "." as the decimal point whatever the locale
// (the script separates arguments with commas), plain digits for whole numbers
// below 1e15, exponent form ("1E+15", "1.5E-07") outside 1e-5 .. 1e15.
std::wstring NumberToText(double value);

}  // namespace torlek
