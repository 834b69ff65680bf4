// The texts of the script's lines, and the fields a line refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_lines.h"
#include "torlek_error.h"

namespace torlek {
namespace {

const NumberFormat PointDecimal{L'.', L','};

std::vector<std::wstring> AllLines(const ModelParameters& parameters) {
    std::vector<std::wstring> lines;
    for (int n = 1; n <= ScriptLineCount; ++n) lines.push_back(InputScriptLine(n, parameters, PointDecimal).text);
    return lines;
}

TEST(InputScriptLine, DefaultsGiveTheSeventeenCommands) {
    // The modulus and the load are the two converted values: 210 * 1e9 = 210000000000 and 10 *
    // -1e6 = -10000000. The other fields appear as they stand in the defaults.
    const std::vector<std::wstring> expected = {L"finish",
                                                L"/clear",
                                                L"/prep7",
                                                L"et,1,182",
                                                L"mp,ex,1,210000000000",
                                                L"mp,nuxy,1,0.3",
                                                L"blc5,0,0,1,1",
                                                L"lesize,all,0.1",
                                                L"mshape,0",
                                                L"mshkey,1",
                                                L"amesh,all",
                                                L"dl,1,,all,",
                                                L"sfl,3,pres,-10000000",
                                                L"finish",
                                                L"/solu",
                                                L"solve",
                                                L"save"};
    // Compares whole vectors, so a missing or extra line fails as well as a wrong text.
    EXPECT_EQ(AllLines(DefaultParameters()), expected);
}

TEST(InputScriptLine, VerbatimFieldsPassThroughAsTyped) {
    ModelParameters p = DefaultParameters();
    p.CenterX = L"1,2";  // a comma goes through into its command
    p.CenterY = L" 3 ";  // blanks are kept
    p.MeshSize = L"";    // an empty field leaves the command's comma
    p.ElementType = L"";
    p.PoissonRatio = L"零点三";
    const std::vector<std::wstring> lines = AllLines(p);
    EXPECT_EQ(lines[3], L"et,1,");
    EXPECT_EQ(lines[5], L"mp,nuxy,1,零点三");
    // The comma typed into the first field gives the command five values where it normally has
    // four, and the blanks around 3 stay.
    EXPECT_EQ(lines[6], L"blc5,1,2, 3 ,1,1");
    EXPECT_EQ(lines[7], L"lesize,all,");
    // Typed text can change the number of values in a line but not the number of lines.
    EXPECT_EQ(lines.size(), 17u);
}

TEST(InputScriptLine, NamesTheVerbatimFieldsOfEachLine) {
    const ModelParameters p = DefaultParameters();
    const ScriptLine rectangle = InputScriptLine(7, p, PointDecimal);
    // An ASSERT, because the checks below index up to element 3.
    ASSERT_EQ(rectangle.verbatimFields.size(), 4u);
    EXPECT_EQ(rectangle.verbatimFields[0]->member, &ModelParameters::CenterX);
    EXPECT_EQ(rectangle.verbatimFields[3]->member, &ModelParameters::RectHeight);
    // The modulus is converted to a number, so its typed text does not reach the line and no field
    // is listed.
    EXPECT_TRUE(InputScriptLine(5, p, PointDecimal).verbatimFields.empty());
}

struct SmuggledCommandCase {
    // A pointer to member lets each row choose the field it spoils.
    std::wstring ModelParameters::*member;
    const wchar_t* typed;
    int line;
    const wchar_t* fieldName;
};

class SmuggledCommandTest : public testing::TestWithParam<SmuggledCommandCase> {};

TEST_P(SmuggledCommandTest, ALineBreakOrDollarIsRefusedNamingTheField) {
    const SmuggledCommandCase& c = GetParam();
    ModelParameters p = DefaultParameters();
    // Member access binds tighter than the pointer-to-member operator, so this assigns to the
    // field that c.member selects.
    p.*c.member = c.typed;
    // Lines before the one that uses the field must still build; the bad text is noticed only
    // where it would be written.
    for (int n = 1; n < c.line; ++n) EXPECT_NO_THROW(InputScriptLine(n, p, PointDecimal));
    try {
        InputScriptLine(c.line, p, PointDecimal);
        ADD_FAILURE() << "line " << c.line << " was built";
    } catch (const FieldTextError& e) {
        EXPECT_NE(e.message().find(c.fieldName), std::wstring::npos) << e.what();
    }
}

// A carriage return or a line feed is refused on its own, not only as a pair, and also at the very
// end of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, SmuggledCommandTest,
    testing::Values(SmuggledCommandCase{&ModelParameters::ElementType, L"182\r\n/sys,del *", 4, L"“单元类型号”"},
                    SmuggledCommandCase{&ModelParameters::PoissonRatio, L"0.3$/exit", 6, L"“泊松比”"},
                    SmuggledCommandCase{&ModelParameters::RectHeight, L"1\n", 7, L"“矩形的高”"},
                    SmuggledCommandCase{&ModelParameters::MeshSize, L"\r", 8, L"“网格宽度”"}));

TEST(InputScriptLine, ConversionErrorsComeFromTheirOwnLines) {
    ModelParameters p = DefaultParameters();
    p.ModulusGPa = L"abc";
    p.TensionMPa = L"xyz";
    EXPECT_NO_THROW(InputScriptLine(4, p, PointDecimal));
    EXPECT_THROW(InputScriptLine(5, p, PointDecimal), ConversionError);
    EXPECT_NO_THROW(InputScriptLine(12, p, PointDecimal));
    EXPECT_THROW(InputScriptLine(13, p, PointDecimal), ConversionError);
}

}  // namespace
}  // namespace torlek
