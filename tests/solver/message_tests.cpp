// The run's error line for numbers and counts beyond what a double or a
// count holds: it names the cause as it is, quotes the script's text cut to
// a readable length, and never gives a held figure as a count.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "listing_run.h"
#include "mesh/grid_counts.h"
#include "script/quoted_text.h"

namespace torlek::solver {
namespace {

// No error line of these is longer, whatever the length of the line it
// quotes: the line and a field, each cut to QuotedTextBytes, and the cause.
constexpr std::size_t ErrorLineBound = 2 * QuotedTextBytes + 200;

struct MessageCase {
    const char* name;
    std::vector<std::pair<int, std::string>> replaced;  // script lines of the default plate and their texts
    std::vector<std::string> expected;                  // in the error line
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

// The largest whole number in the text outside its quotations (the
// script's own text), or more than CountLimit where one has more digits
// than CountLimit: a count beyond CountLimit is a held figure.
double LargestCount(const std::string& text) {
    double largest = 0;
    bool quoted = false;
    std::string digits;
    for (const char c : text + " ") {
        if (c == '"') quoted = !quoted;
        if (!quoted && std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
            continue;
        }
        if (!digits.empty()) largest = std::max(largest, digits.size() > 19 ? 1e300 : std::stod(digits));
        digits.clear();
    }
    return largest;
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, NameTheCauseAndStayShort) {
    const MessageCase& c = GetParam();
    const test::ListingRun run = test::RunListing(test::DefaultPlateWith(c.replaced));
    EXPECT_EQ(run.status, RunStatus::Failed);
    const std::string error = test::ErrorLine(run.listing);
    ASSERT_FALSE(error.empty()) << run.listing.substr(0, 2000);
    for (const std::string& expected : c.expected) EXPECT_NE(error.find(expected), std::string::npos) << expected;
    EXPECT_LE(error.size(), ErrorLineBound);
    EXPECT_LE(LargestCount(error), static_cast<double>(CountLimit)) << error;
    EXPECT_LE(run.failure.command.size(), QuotedTextBytes + 3);
}

const std::string Ones200000Zeros = "1" + std::string(200000, '0');
const std::string TinyFraction = "0." + std::string(400, '0') + "1";

INSTANTIATE_TEST_SUITE_P(
    Cases, Messages,
    ::testing::Values(
        MessageCase{"TooLarge",
                    {{7, "blc5,0,0,1," + Ones200000Zeros}},
                    {"line 7 \"blc5,0,0,1," + Ones200000Zeros.substr(0, 49) + "...\" (200,012 characters): ",
                     "height \"" + Ones200000Zeros.substr(0, 60) +
                         "...\" (200,001 characters) is about 10^200000, "
                         "too large for a double (at most about 1.8e+308)"}},
        MessageCase{
            "TooLargeByItsExponent",
            {{5, "mp,ex,1,2.1e400"}},
            {"line 5 \"mp,ex,1,2.1e400\": Young's modulus \"2.1e400\" is about 10^400, too large for a double"}},
        MessageCase{"TooSmall",
                    {{13, "sfl,3,pres,-1e-400"}},
                    {"line 13 \"sfl,3,pres,-1e-400\": pressure \"-1e-400\" is about -10^-400, too near zero for a "
                     "double (the least is about 4.9e-324); write 0 where zero is meant"}},
        MessageCase{"TooSmallAsALongFraction",
                    {{7, "blc5," + TinyFraction + ",0,1,1"}},
                    {"(414 characters): centre x \"0.0000", "\" (403 characters) is about 10^-401, too near zero"}},
        MessageCase{"ALongLineThatIsNoNumber",
                    {{5, "mp,ex,1,21x" + std::string(100000, '0')}},
                    {"line 5 \"mp,ex,1,21x", "...\" (100,011 characters): Young's modulus \"21x",
                     "...\" (100,003 characters) is not a number"}},
        MessageCase{"ASizeFarBelowTheSmallestElement",
                    {{8, "lesize,all,1e-320"}},
                    {"line 11 \"amesh,all\": the elements would be 1e-320 x 1e-320 (the 1 x 1 rectangle of line 7 in "
                     "more than 10^18 divisions on every line), too small for double precision"}},
        MessageCase{"ElementsBeyondTheCount",
                    {{8, "lesize,all,1e-100"}},
                    {"model too large: more than 10^18 elements (more than 10^18 divisions on every line), far over "
                     "the memory budget of "}},
        MessageCase{"OneLineBeyondTheCount",
                    {{7, "blc5,0,0,1,1e10"}, {8, "lesize,all,1.25e-9"}},
                    {"model too large: more than 10^18 elements (800000000 x more than 10^18 divisions), far over"}},
        MessageCase{"TheRealCountWithinIt",
                    {{8, "lesize,all,1.25e-9"}},
                    {"model too large: 640000000000000000 elements (800000000 x 800000000 divisions) would need "
                     "about "}}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// A cut never splits a double-byte character of the system code page: its
// lead byte is never ASCII, so the cut falls after an ASCII byte or an even
// number of bytes past the last one.
TEST(QuotedText, ACutKeepsDoubleByteCharactersWhole) {
    const std::string gbk = "\xC4\xA3\xD0\xCD";  // two characters in code page 936
    std::string chinese;
    while (chinese.size() < 100) chinese += gbk;
    EXPECT_EQ(CutText(chinese), chinese.substr(0, QuotedTextBytes) + "...");
    const std::string shifted = "x" + chinese;  // the 60th byte is a lead byte
    EXPECT_EQ(CutText(shifted), shifted.substr(0, QuotedTextBytes - 1) + "...");
    EXPECT_EQ(QuotedText(shifted), "\"" + shifted.substr(0, QuotedTextBytes - 1) + "...\" (101 bytes)");
    const std::string whole(QuotedTextBytes, 'a');
    EXPECT_EQ(QuotedText(whole), "\"" + whole + "\"");
    EXPECT_EQ(ExcerptText(whole + "b"), whole + "... (61 characters)");
}

}  // namespace
}  // namespace torlek::solver
