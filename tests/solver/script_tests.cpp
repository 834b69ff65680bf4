// Reading the script: what each command puts into the model, and the errors
// that name the line and the cause.

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "listing_run.h"
#include "script/plate_script.h"

namespace torlek::solver {
namespace {

// TORLEK's script for a 200 GPa plate pulled at 1 MPa: the window's
// defaults with their modulus (line 5) and load (line 13) changed.
const std::vector<std::string> PlateScript200GPaPull1MPa = [] {
    std::vector<std::string> lines = test::DefaultPlateLines();
    lines[4] = "mp,ex,1,200000000000";
    lines[12] = "sfl,3,pres,-1000000";
    return lines;
}();

// What a script leaves behind: the model as its commands filled it, the notes in the order they
// were given, and how often it asked to solve and to save. The counts start at 0, so a script
// without those commands leaves them there.
struct Outcome {
    PlateModel model;
    std::vector<std::string> notes;
    int solves = 0;
    int saves = 0;
};

// Ends every line with CR LF, the last one too, so line n of the vector is line n of the script
// and error lines can be checked by index.
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Splits the text and executes its commands in order on one model. Solve and save are merely
// counted, so no analysis runs and no file is written here. A ScriptError passes through to the
// caller and the outcome is lost with it, so a test of an error can look at the exception but not
// at the half-built model.
Outcome RunCommands(const std::string& text) {
    std::istringstream input(text);
    Outcome outcome;
    ScriptActions actions;
    // The three actions hold the local outcome by reference; they are used up in the loop below,
    // before it is returned.
    actions.note = [&](const std::string& note) { outcome.notes.push_back(note); };
    actions.solve = [&](const PlateModel&) { ++outcome.solves; };
    actions.save = [&](const PlateModel&) { ++outcome.saves; };
    for (const ScriptCommand& command : SplitScript(input)) ExecuteCommand(command, outcome.model, actions);
    return outcome;
}

// The plate's script with line `line` (1-based) replaced.
std::string WithLine(int line, const std::string& text) {
    // A copy, since the plate's script is shared by the tests. The line must be 1 to 17: the index
    // is not checked.
    std::vector<std::string> lines = PlateScript200GPaPull1MPa;
    lines[line - 1] = text;
    return Join(lines);
}

// Follows the whole script through. Lines of the rectangle are numbered from 1 in the script but
// from 0 in the model: "dl,1" fills restraints[0] and "sfl,3" fills pressures[2].
TEST(Script, TheCommandsBuildThePlate) {
    const Outcome outcome = RunCommands(Join(PlateScript200GPaPull1MPa));
    const PlateModel& model = outcome.model;
    // Stops the test here when no element was set, as the next lines read through the pointer.
    ASSERT_NE(model.element, nullptr);
    EXPECT_EQ(model.element->number, 182);
    EXPECT_EQ(model.element->shape, ElementShape::Quad4);
    EXPECT_EQ(*model.youngsModulus, 200e9);
    EXPECT_EQ(*model.poissonRatio, 0.3);
    EXPECT_EQ(model.rectangle->width, 1);
    // The 1 x 1 rectangle with an element size of 0.1 gives 10 divisions each way.
    EXPECT_EQ(model.MeshGrid().nx, 10);
    EXPECT_EQ(model.MeshGrid().ny, 10);
    EXPECT_TRUE(model.restraints[0].ux && model.restraints[0].uy);
    EXPECT_FALSE(model.restraints[2].ux || model.restraints[2].uy);
    EXPECT_EQ(*model.pressures[2], -1e6);
    EXPECT_FALSE(model.pressures[0]);
    // No finish follows /solu in the script, so the model is still in the solution processor at
    // the end.
    EXPECT_EQ(model.processor, Processor::Solution);
    EXPECT_EQ(outcome.solves, 1);
    EXPECT_EQ(outcome.saves, 1);
    EXPECT_TRUE(outcome.notes.empty());
}

// However an editor saved the script (CR LF, LF or a lone CR ending its
// lines, a UTF-8 byte-order mark first or not), it reads as the same commands
// on the same lines.
TEST(Script, EveryLineEndAndAByteOrderMarkReadAsTheSameCommands) {
    for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
        for (const std::string end : {"\r\n", "\n", "\r"}) {
            SCOPED_TRACE("line end " + std::to_string(end.size()) + (bom.empty() ? "" : ", byte-order mark"));
            std::string text = bom;
            for (const std::string& line : PlateScript200GPaPull1MPa) text += line + end;
            std::istringstream input(text);
            const std::vector<ScriptCommand> commands = SplitScript(input);
            // The count must match before the loop indexes both vectors.
            ASSERT_EQ(commands.size(), PlateScript200GPaPull1MPa.size());
            for (std::size_t i = 0; i < commands.size(); ++i) {
                EXPECT_EQ(commands[i].line, static_cast<int>(i + 1));
                EXPECT_EQ(commands[i].text, PlateScript200GPaPull1MPa[i]);
            }
            EXPECT_EQ(RunCommands(text).solves, 1);
        }
    }
    // Blank lines count, whichever end they have; the last line needs none.
    std::istringstream mixed("finish\r\n\r/clear\n\n/prep7");
    const std::vector<ScriptCommand> commands = SplitScript(mixed);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1].line, 3);
    EXPECT_EQ(commands[2].line, 5);
    EXPECT_EQ(commands[2].text, "/prep7");
}

// Mixed case, blanks and a tab round the fields, signs, an exponent and a comment after "!" must
// all leave the values readable. The rectangle becomes 1.5 x 3, so a size of 0.5 gives 3 x 6
// divisions.
TEST(Script, ReadsCaseAndBlanksAsTheSolverDoes) {
    std::vector<std::string> lines = PlateScript200GPaPull1MPa;
    lines[3] = "ET, 1 , 183";
    lines[6] = "BLC5,\t-0.5, 2 ,1.5e0, +3";
    lines[7] = "LeSize,ALL,0.5  ! coarse";
    lines[11] = "dl, 1, , ALL, 0";
    // Inserted last, because it moves every later line down by one and the indices above count
    // from the unchanged script. The blank line must be passed over without an error.
    lines.insert(lines.begin() + 2, "");
    const PlateModel model = RunCommands(Join(lines)).model;
    EXPECT_EQ(model.element->shape, ElementShape::Quad8);
    EXPECT_EQ(model.rectangle->centerX, -0.5);
    EXPECT_EQ(model.rectangle->height, 3);
    EXPECT_EQ(model.MeshGrid().nx, 3);
    EXPECT_EQ(model.MeshGrid().ny, 6);
    EXPECT_TRUE(model.restraints[0].uy);
}

// The solver takes an element's name for its number, in any case.
struct NamedElement {
    const char* field;
    int number;
    ElementFormulation formulation;
};

class ElementNames : public ::testing::TestWithParam<NamedElement> {};

TEST_P(ElementNames, StandForTheirNumbers) {
    const NamedElement named = GetParam();
    const PlateModel model = RunCommands(WithLine(4, std::string("et,1,") + named.field)).model;
    ASSERT_NE(model.element, nullptr);
    EXPECT_EQ(model.element->number, named.number);
    EXPECT_EQ(model.element->formulation, named.formulation);
    EXPECT_EQ(model.element->shape, ShapeOf(named.formulation));
    // Compares addresses, not contents: the model must point at the very entry that a lookup by
    // number returns.
    EXPECT_EQ(model.element, FindElementKind(named.number));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ElementNames,
                         ::testing::Values(NamedElement{"PLANE182", 182, ElementFormulation::Bilinear},
                                           NamedElement{"plane42", 42, ElementFormulation::IncompatibleModes},
                                           NamedElement{" Plane183 ", 183, ElementFormulation::Serendipity2x2},
                                           NamedElement{"pLaNe82", 82, ElementFormulation::Serendipity2x2},
                                           NamedElement{"42", 42, ElementFormulation::IncompatibleModes},
                                           NamedElement{"183", 183, ElementFormulation::Serendipity2x2}),
                         [](const ::testing::TestParamInfo<NamedElement>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // index is used instead of the field, which can contain blanks.
                             return "Case" + std::to_string(info.index);
                         });

// An empty size is not an error but is not silent either: the mesh takes the default divisions on
// both sides and exactly one note says into how many parts.
TEST(Script, EmptyElementSizeFallsBackToTheDefaultDivisions) {
    const Outcome outcome = RunCommands(WithLine(8, "lesize,all,"));
    EXPECT_EQ(outcome.model.MeshGrid().nx, DefaultLineDivisions);
    EXPECT_EQ(outcome.model.MeshGrid().ny, DefaultLineDivisions);
    ASSERT_EQ(outcome.notes.size(), 1u);
    EXPECT_NE(outcome.notes[0].find(std::to_string(DefaultLineDivisions) + " parts"), std::string::npos);
}

TEST(Script, LineDivisionsRoundUpButNotOverAWholeNumber) {
    EXPECT_EQ(LineDivisions(1, 0.1), 10);
    EXPECT_EQ(LineDivisions(1.1, 0.1), 11);
    EXPECT_EQ(LineDivisions(0.7, 0.1), 7);
    EXPECT_EQ(LineDivisions(1, 0.3), 4);
    EXPECT_EQ(LineDivisions(1, 7), 1);
    EXPECT_EQ(LineDivisions(0.9, 0.03), 30);  // the quotient is 30.000000000000004
    EXPECT_EQ(LineDivisions(3, 1e-300), UncountedDivisions);
}

// A line to put in place of the script's own, which is also the line the error must name, and a
// part of the message that tells the cause.
struct BadLine {
    int line;
    const char* text;
    const char* cause;
};

class ScriptErrors : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScriptErrors, NameTheLineAndTheCause) {
    const BadLine bad = GetParam();
    try {
        // The lines before the bad one still run, so each case meets the model in the state the
        // script has reached by then.
        RunCommands(WithLine(bad.line, bad.text));
        FAIL() << "no error for " << bad.text;
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.line, bad.line);
        const std::string message = error.what();
        // The message must quote the line as it was written, next to its number.
        EXPECT_NE(message.find("line " + std::to_string(bad.line) + " \"" + bad.text + "\""), std::string::npos)
            << message;
        EXPECT_NE(message.find(bad.cause), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptErrors,
    ::testing::Values(
        BadLine{8, "lesise,all,0.1", "unknown command \"lesise\""},
        BadLine{4, "et,1,45",
                "element type 45 is not supported (supported: 182 (PLANE182), 42 (PLANE42), "
                "183 (PLANE183), 82 (PLANE82))"},
        BadLine{4, "et,1,PLANE45", "element type PLANE45 is not supported (supported: 182 (PLANE182)"},
        BadLine{4, "et,1,plane182x", "element type plane182x is not supported"},
        BadLine{4, "et,1,BEAM188", "element type BEAM188 is not supported"},
        BadLine{4, "et,1,", "element type number is missing"}, BadLine{4, "et,1,182.5", "not a whole number"},
        BadLine{5, "mp,ex,1,0", "Young's modulus must be positive"},
        BadLine{5, "mp,ex,1,2l0", "Young's modulus \"2l0\" is not a number"},
        BadLine{5, "mp,ex,1,1e999", "Young's modulus \"1e999\" is about 10^999, too large for a double"},
        BadLine{6, "mp,nuxy,1,0.5", "between -1 and 0.5"}, BadLine{6, "mp,nuxy,1,-1", "between -1 and 0.5"},
        BadLine{7, "blc5,0,0,0,1", "width must be positive"}, BadLine{7, "blc5,0,0,1,-1", "height must be positive"},
        BadLine{7, "blc5,0,0,1", "height is missing"}, BadLine{7, "blc5,0 0,0,1,1", "centre x \"0 0\" is not a number"},
        BadLine{7, "blc5,0,0,1,1,1,1", "too many fields"}, BadLine{8, "lesize,all,0", "element size must be positive"},
        BadLine{8, "lesize,all,-0.1", "element size must be positive"}, BadLine{9, "mshape,1", "element shape key"},
        BadLine{10, "mshkey,0", "meshing key"}, BadLine{12, "dl,5,,all,", "line 5 does not exist"},
        BadLine{12, "dl,1,,rotz,", "degree of freedom \"rotz\" is not supported"},
        BadLine{13, "sfl,3,pres,", "pressure is missing"}, BadLine{13, "sfl,3,pres,-1e6MPa", "is not a number"},
        BadLine{14, "/solu", "/solu is only valid in the begin level, not in /PREP7"},
        BadLine{16, "amesh,all", "only valid in /PREP7"}, BadLine{12, "et,1,183", "the area is already meshed"}));

// The restraint is judged by what it holds: the dl lines of each case in
// place of the plate's line 12, and what the solve command says. The plate
// is 1 x 1 at the origin: line 1 is the bottom, 2 the right, 3 the top, 4
// the left.
struct RestraintCase {
    // Takes the place of one line, but may hold several or none.
    std::vector<std::string> dl;
    const char* refusal;  // what it can still do; empty when restrained
};

class Restraints : public ::testing::TestWithParam<RestraintCase> {};

TEST_P(Restraints, AreRefusedOnlyWhenARigidBodyMotionIsFree) {
    const RestraintCase restraint = GetParam();
    std::vector<std::string> lines = PlateScript200GPaPull1MPa;
    lines.erase(lines.begin() + 11);
    lines.insert(lines.begin() + 11, restraint.dl.begin(), restraint.dl.end());
    const int solveLine = 15 + static_cast<int>(restraint.dl.size());
    try {
        const Outcome outcome = RunCommands(Join(lines));
        // Reaching this point is right only for a case without a refusal.
        EXPECT_STREQ(restraint.refusal, "") << "solved";
        EXPECT_EQ(outcome.solves, 1);
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.line, solveLine);
        const std::string message = error.what();
        EXPECT_NE(message.find(std::string("the model is not restrained (dl): it can still ") + restraint.refusal),
                  std::string::npos)
            << message;
        // With an empty refusal the search above would match any refusal of this kind, so a
        // restrained plate that is refused has to fail here.
        EXPECT_STRNE(restraint.refusal, "") << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Restraints,
    ::testing::Values(RestraintCase{{"dl,1,,all"}, ""}, RestraintCase{{"dl,2,,ux", "dl,1,,uy"}, ""},
                      RestraintCase{{"dl,4,,ux", "dl,3,,uy"}, ""},
                      RestraintCase{{"dl,1,,ux", "dl,3,,ux", "dl,2,,uy"}, ""},
                      RestraintCase{{"dl,2,,uy", "dl,4,,uy", "dl,1,,ux"}, ""},
                      RestraintCase{{"dl,1,,uy"}, "slide in x (no line holds UX)"},
                      RestraintCase{{"dl,4,,ux"}, "slide in y (no line holds UY)"},
                      RestraintCase{{"dl,1,,ux", "dl,2,,uy"}, "turn about the corner of lines 1 and 2 (0.5, -0.5)"},
                      RestraintCase{{"dl,3,,ux", "dl,4,,uy"}, "turn about the corner of lines 3 and 4 (-0.5, 0.5)"},
                      RestraintCase{{"dl,2,,uy"}, "slide in x (no line holds UX) and turn"},
                      RestraintCase{{"dl,1,,ux"}, "slide in y (no line holds UY) and turn"},
                      RestraintCase{{}, "slide in x (no line holds UX) and slide in y (no line holds UY) and turn"}),
    [](const ::testing::TestParamInfo<RestraintCase>& info) { return "Case" + std::to_string(info.index); });

// Elements whose area a double cannot hold at full precision are refused
// when meshed, naming the element and the rectangle's line; just above that
// they mesh.
TEST(Script, ElementsTooSmallForDoublePrecisionAreRefusedNamingTheRectangle) {
    struct Case {
        const char* rectangle;
        const char* element;  // empty when it meshes
    };
    // Area decides, not the shorter side: 1e-146 x 1e-146 and 1e-301 x 1e+09 both make about
    // 1e-292 and are refused. Elements of 2.1e-146 x 2.1e-146 make about 4.4e-292 and mesh.
    for (const Case& c :
         {Case{"blc5,0,0,1e-308,1e-308", "1e-309 x 1e-309"}, Case{"blc5,0,0,1e-145,1e-145", "1e-146 x 1e-146"},
          Case{"blc5,0,0,1e-300,1e10", "1e-301 x 1e+09"}, Case{"blc5,0,0,2.1e-145,2.1e-145", ""}}) {
        SCOPED_TRACE(c.rectangle);
        std::vector<std::string> lines = PlateScript200GPaPull1MPa;
        lines[6] = c.rectangle;
        // An empty size divides each side into the default number of parts, whatever its length.
        // The script's 0.1 would leave the tiny sides undivided and cut the side of 1e10 into 1e11
        // parts.
        lines[7] = "lesize,all,";
        try {
            RunCommands(Join(lines));
            EXPECT_STREQ(c.element, "");
        } catch (const ScriptError& error) {
            EXPECT_EQ(error.line, 11);
            const std::string message = error.what();
            EXPECT_NE(message.find(std::string("the elements would be ") + c.element), std::string::npos) << message;
            EXPECT_NE(message.find("rectangle of line 7"), std::string::npos) << message;
            EXPECT_NE(message.find("too small for double precision"), std::string::npos) << message;
            // An empty element text would pass the searches above, so a case that should mesh
            // fails here when it is refused.
            EXPECT_STRNE(c.element, "") << message;
        }
    }
}

TEST(Script, SolveBeforeTheModelIsCompleteIsAnError) {
    std::vector<std::string> lines = {"/prep7", "et,1,182", "blc5,0,0,1,1", "finish", "/solu", "solve"};
    EXPECT_THROW(RunCommands(Join(lines)), ScriptError);  // no mesh
    lines.insert(lines.begin() + 3, "amesh,all");
    try {
        RunCommands(Join(lines));
        FAIL();
    } catch (const ScriptError& error) {
        EXPECT_NE(std::string(error.what()).find("Young's modulus of material 1 is not defined"), std::string::npos);
        EXPECT_EQ(error.line, 7);
    }
    try {
        RunCommands(WithLine(12, "dl,1,,ux,"));
        FAIL();
    } catch (const ScriptError& error) {
        EXPECT_NE(std::string(error.what()).find("not restrained"), std::string::npos);
        EXPECT_EQ(error.line, 16);
    }
}

}  // namespace
}  // namespace torlek::solver
