// Reading the numeric fields, scaling them and writing them back as script text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model_parameters.h"
#include "torlek_error.h"

namespace torlek {
namespace {

// The decimal separator comes first, then the group separator.
const NumberFormat PointDecimal{L'.', L','};
const NumberFormat CommaDecimal{L',', L'.'};  // as German or French users write

// Sets only the two fields that are converted to numbers; the rest keep their defaults.
ModelParameters WithModulusAndLoad(const wchar_t* modulus, const wchar_t* load) {
    ModelParameters parameters = DefaultParameters();
    parameters.ModulusGPa = modulus;
    parameters.TensionMPa = load;
    return parameters;
}

struct ConversionCase {
    const wchar_t* typed;
    const wchar_t* modulusText;   // ModulusText when typed into the modulus field
    const wchar_t* pressureText;  // PressureText when typed into the load field
};

class ScaledTextTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ScaledTextTest, ModulusIsScaledAndLoadIsFlooredThenScaled) {
    const ConversionCase& c = GetParam();
    // The same text goes into both fields, so one row shows both rules. The modulus is multiplied
    // by 1e9; the load is rounded down first and then multiplied by -1e6, so a pull comes out as a
    // negative pressure. For 10.9 that gives 10900000000 and 10 * -1e6 = -10000000; for -2.5 the
    // floor is -3 and the pressure 3000000.
    const ModelParameters parameters = WithModulusAndLoad(c.typed, c.typed);
    EXPECT_EQ(ModulusText(parameters, PointDecimal), c.modulusText);
    EXPECT_EQ(PressureText(parameters, PointDecimal), c.pressureText);
}

// Text too small for a double, such as 1e-400, reads as zero and is not an error. 1e-300 survives
// as a modulus, 1E-291, but its floor is 0. In the row with 18 digits the modulus is cut to 15
// significant digits, while the load keeps the 11 digits of its whole part, 12345678901.
INSTANTIATE_TEST_SUITE_P(
    Table, ScaledTextTest,
    testing::Values(
        ConversionCase{L"210", L"210000000000", L"-210000000"}, ConversionCase{L"10", L"10000000000", L"-10000000"},
        ConversionCase{L"10.9", L"10900000000", L"-10000000"}, ConversionCase{L"-2.5", L"-2500000000", L"3000000"},
        ConversionCase{L"0.5", L"500000000", L"0"},               // floor(0.5) * -1e6 is -0: written "0"
        ConversionCase{L"-200", L"-200000000000", L"200000000"},  // a negative modulus is not refused
        ConversionCase{L" 210 ", L"210000000000", L"-210000000"},
        ConversionCase{L"\u3000210\u3000", L"210000000000",
                       L"-210000000"},  // ideographic spaces, as a Chinese IME types them
        ConversionCase{L"2.1e2", L"210000000000", L"-210000000"},
        ConversionCase{L"1,000", L"1000000000000", L"-1000000000"},
        ConversionCase{L"1000000", L"1E+15", L"-1000000000000"},  // 1e15 and up: exponent form
        ConversionCase{L"999999", L"999999000000000", L"-999999000000"}, ConversionCase{L"1e9", L"1E+18", L"-1E+15"},
        ConversionCase{L"1.23456789012345678e10", L"1.23456789012346E+19", L"-1.2345678901E+16"},
        ConversionCase{L"1e-300", L"1E-291", L"0"}, ConversionCase{L"1e-400", L"0", L"0"}));

TEST(NumberToText, WritesPlainDigitsFifteenSignificantDigitsAndAPointDecimal) {
    // The sum is slightly more than 0.3 as a double; fifteen digits round the excess away.
    EXPECT_EQ(NumberToText(0.1 + 0.2), L"0.3");
    // Negative zero has to lose its sign, since the floor of a load below 1 times -1e6 produces
    // it.
    EXPECT_EQ(NumberToText(-0.0), L"0");
    EXPECT_EQ(NumberToText(123456789012345.0), L"123456789012345");
    EXPECT_EQ(NumberToText(-999999999999999.0), L"-999999999999999");
    // 1e15 would need sixteen digits, so the exponent form starts here; the two values above have
    // fifteen and stay plain.
    EXPECT_EQ(NumberToText(1e15), L"1E+15");
    EXPECT_EQ(NumberToText(0.00001), L"0.00001");
    // On the small side 0.00001 is still plain and 1.5e-6 is not. The exponent has at least two
    // digits.
    EXPECT_EQ(NumberToText(0.0000015), L"1.5E-06");
    EXPECT_EQ(NumberToText(2.5), L"2.5");
    EXPECT_EQ(NumberToText(std::numeric_limits<double>::max()), L"1.79769313486232E+308");
}

TEST(TextToNumber, ReadsTheLocalesDecimalSeparator) {
    const ParameterField& field = FieldOf(&ModelParameters::ModulusGPa);
    // The expected values here, 2.5, 1000.5 and 25, are exact in binary, so comparing for equality
    // is sound.
    EXPECT_EQ(TextToNumber(L"2,5", CommaDecimal, field), 2.5);
    EXPECT_EQ(TextToNumber(L"1.000,5", CommaDecimal, field), 1000.5);
    EXPECT_EQ(TextToNumber(L"2.5", CommaDecimal, field), 25.0);  // "." groups digits there
    // A second decimal separator is refused; the text is not read only as far as it makes sense.
    EXPECT_THROW(TextToNumber(L"2,5,1", CommaDecimal, field), ConversionError);
    // Whatever the locale reads, the script gets a point.
    EXPECT_EQ(ModulusText(WithModulusAndLoad(L"0,5", L"10"), CommaDecimal), L"500000000");
}

struct BadTextCase {
    const wchar_t* typed;
    bool overflow;  // else a conversion error
};

class BadNumberTest : public testing::TestWithParam<BadTextCase> {};

TEST_P(BadNumberTest, RaisedWithTheFieldAndTheTextInTheMessage) {
    const BadTextCase& c = GetParam();
    // Takes the conversion as a callable, so that both fields go through the same checks. The
    // exception's type must agree with the row's overflow flag; an exception of another type
    // leaves the lambda and fails the test.
    const auto expectRaised = [&](auto convert, const wchar_t* fieldName) {
        try {
            convert();
            ADD_FAILURE() << "no error for \"" << ToUtf8(c.typed) << "\"";
        } catch (const OverflowError& e) {
            EXPECT_TRUE(c.overflow) << e.what();
            EXPECT_NE(e.message().find(L"溢出"), std::wstring::npos) << e.what();
            EXPECT_NE(e.message().find(fieldName), std::wstring::npos) << e.what();
        } catch (const ConversionError& e) {
            EXPECT_FALSE(c.overflow) << e.what();
            EXPECT_NE(e.message().find(fieldName), std::wstring::npos) << e.what();
            // Empty text cannot be looked for in the message, as a search for it matches anywhere.
            if (*c.typed) {
                EXPECT_NE(e.message().find(c.typed), std::wstring::npos) << e.what();
            }
        }
    };
    const ModelParameters parameters = WithModulusAndLoad(c.typed, c.typed);
    expectRaised([&] { ModulusText(parameters, PointDecimal); }, L"“弹模(GPa)”");
    expectRaised([&] { PressureText(parameters, PointDecimal); }, L"“拉力(MPa)”");
}

// 1.7e308 is just below the largest double, about 1.797e308, so it reads, but both 1e9 and 1e6
// times it are out of range. In 12abc and 1e a valid beginning is not enough: the whole text must
// be a number.
INSTANTIATE_TEST_SUITE_P(Table, BadNumberTest,
                         testing::Values(BadTextCase{L"", false}, BadTextCase{L"   ", false},
                                         BadTextCase{L"abc", false}, BadTextCase{L"12abc", false},
                                         BadTextCase{L"1e", false}, BadTextCase{L".", false},
                                         BadTextCase{L"- 5", false}, BadTextCase{L"1,", false},
                                         BadTextCase{L",5", false},  // a group separator needs a digit before it too
                                         BadTextCase{L"inf", false}, BadTextCase{L"nan", false},
                                         BadTextCase{L"1e400", true},  // beyond a double when read
                                         BadTextCase{L"-1e309", true},
                                         BadTextCase{L"1.7e308", true}));  // the read works, the product overflows

TEST(PressureText, OnlyTheProductOfTheModulusOverflowsAtTheEdge) {
    // 1e300 GPa overflows as a modulus (1e309 Pa) but 1e300 MPa is still a pressure.
    const ModelParameters parameters = WithModulusAndLoad(L"1e300", L"1e300");
    // 1e300 * 1e9 = 1e309 is above the largest double, while 1e300 * 1e6 = 1e306 is below it. The
    // limit therefore applies to each product and not to the typed number.
    EXPECT_THROW(ModulusText(parameters, PointDecimal), OverflowError);
    EXPECT_EQ(PressureText(parameters, PointDecimal), L"-1E+306");
}

}  // namespace
}  // namespace torlek
