#pragma once
// The nine values of one build, as typed into the window, and the two unit
// conversions the program performs on them. No Win32 here: this builds and is
// tested natively as well.

#include <array>
#include <string>
#include <string_view>

namespace torlek {

// The texts of the nine fields at the moment of a build, exactly as typed:
// nothing trimmed, validated or normalised.
struct ModelParameters {
    std::wstring CenterX;
    std::wstring CenterY;
    std::wstring RectWidth;
    std::wstring RectHeight;
    std::wstring ElementType;
    std::wstring MeshSize;
    std::wstring ModulusGPa;
    std::wstring PoissonRatio;
    std::wstring TensionMPa;
};

// One field of the window: the caption beside it, the text it starts with and
// the member of ModelParameters it fills.
struct ParameterField {
    const wchar_t* caption;
    const wchar_t* defaultText;
    std::wstring ModelParameters::*member;
};

inline constexpr int ParameterCount = 9;

// In window order: ParameterFields[0] is Text1, ParameterFields[8] is Text9.
extern const std::array<ParameterField, ParameterCount> ParameterFields;

const ParameterField& FieldOf(std::wstring ModelParameters::*member);

// The caption without its closing full-width colon, for messages.
std::wstring FieldName(const ParameterField& field);

// The record every window starts with.
ModelParameters DefaultParameters();

inline constexpr double ModulusScale = 1000000000.0;  // GPa to Pa
inline constexpr double PressureScale = -1000000.0;   // MPa of pull to Pa of pressure

// How the user's locale writes numbers; only reading depends on it.
struct NumberFormat {
    wchar_t decimalSeparator = L'.';
    wchar_t groupSeparator = L',';
};

// Reads a number as the user's locale writes it: surrounding blanks, a sign,
// group separators between integer digits, a decimal separator, an exponent.
// Throws ConversionError for an empty or non-numeric text and OverflowError for
// a number beyond the range of a double; `field` names the field in the message.
double TextToNumber(std::wstring_view text, const NumberFormat& format,
                    const ParameterField& field);

// At most 15 significant digits, "." as the decimal point whatever the locale
// (the script separates arguments with commas), plain digits for whole numbers
// below 1e15, exponent form ("1E+15", "1.5E-07") outside 1e-5 .. 1e15.
std::wstring NumberToText(double value);

// Young's modulus in Pa, as script text.
std::wstring ModulusText(const ModelParameters& parameters, const NumberFormat& format);

// The edge pressure in Pa, as script text: the load is floored to a whole
// number of MPa first, and a pull becomes a negative pressure.
std::wstring PressureText(const ModelParameters& parameters, const NumberFormat& format);

}  // namespace torlek
