#include "script/plate_script.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <string_view>

#include "mesh/grid_counts.h"
#include "platform/listing_text.h"
#include "script/number_text.h"
#include "script/quoted_text.h"

namespace torlek::solver {
namespace {

constexpr char FieldSeparator = ',';
constexpr char CommentMark = '!';
constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

// An element's Jacobian determinant is a quarter of its area; below this it
// loses precision (DBL_MIN is the least double of full precision).
constexpr double SmallestElementArea = 4 * DBL_MIN / DBL_EPSILON;

std::string Trim(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Reads the fields of one command, naming the field in every error.
class Fields {
  public:
    // The command's name sits at index 0, hence allowed + 1. Empty fields count too: "finish,"
    // splits into two fields and is refused where 0 are allowed. Some branches build a Fields just
    // for this check.
    Fields(const ScriptCommand& command, std::size_t allowed) : command_(command) {
        if (command.fields.size() > allowed + 1)
            throw ScriptError(command, "too many fields: " + Name() + " takes at most " + std::to_string(allowed));
    }

    std::string Name() const { return command_.fields[0]; }

    std::string Text(std::size_t index) const {
        return index < command_.fields.size() ? command_.fields[index] : std::string();
    }
    std::string Label(std::size_t index) const { return Lower(Text(index)); }

    // A number, or none where the field is empty; a number beyond a
    // double's range is refused as such, with its power of ten.
    std::optional<double> OptionalNumber(std::size_t index, const char* what) const {
        const std::string text = Text(index);
        if (text.empty()) return std::nullopt;
        const NumberReading reading = ReadNumber(text);
        if (reading.kind == NumberKind::Number) return reading.value;
        if (reading.kind == NumberKind::NotNumber)
            throw ScriptError(command_, std::string(what) + " " + QuotedText(text) + " is not a number");
        throw ScriptError(command_, std::string(what) + " " + QuotedText(text) + " " + OutOfRangeText(reading));
    }

    double Number(std::size_t index, const char* what) const {
        const std::optional<double> value = OptionalNumber(index, what);
        if (!value) throw ScriptError(command_, std::string(what) + " is missing");
        return *value;
    }

    double Positive(std::size_t index, const char* what) const {
        const double value = Number(index, what);
        if (!(value > 0))
            throw ScriptError(command_, std::string(what) + " must be positive, not " + ExcerptText(Text(index)));
        return value;
    }

    int Integer(std::size_t index, const char* what) const {
        const double value = Number(index, what);
        if (value != std::floor(value) || std::fabs(value) > std::numeric_limits<int>::max())
            throw ScriptError(command_, std::string(what) + " " + QuotedText(Text(index)) + " is not a whole number");
        return static_cast<int>(value);
    }

    // A field that must be empty or one of the given labels.
    void Expect(std::size_t index, std::initializer_list<const char*> labels, const char* what) const {
        const std::string label = Label(index);
        for (const char* allowed : labels)
            if (label == allowed) return;
        throw ScriptError(command_, std::string(what) + " " + QuotedText(Text(index)) + " is not supported");
    }

    int Line(std::size_t index) const {
        const int line = Integer(index, "line number");
        if (line < 1 || line > RectangleLineCount)
            throw ScriptError(command_,
                              "line " + std::to_string(line) + " does not exist (the rectangle has lines 1 to 4)");
        return line;
    }

  private:
    const ScriptCommand& command_;
};

void Require(const ScriptCommand& command, Processor wanted, Processor current) {
    static const std::map<Processor, std::string> names = {
        {Processor::Begin, "the begin level"}, {Processor::Prep7, "/PREP7"}, {Processor::Solution, "/SOLU"}};
    if (current != wanted)
        throw ScriptError(
            command, command.fields[0] + " is only valid in " + names.at(wanted) + ", not in " + names.at(current));
}

void RequireRectangle(const ScriptCommand& command, const PlateModel& model) {
    if (!model.rectangle) throw ScriptError(command, "no area has been created (blc5 comes first)");
}

// Elements so small that double precision cannot compute them.
void RequireElementsResolved(const ScriptCommand& command, const PlateModel& model) {
    const UniformGrid grid = model.MeshGrid();
    if (grid.dx * grid.dy >= SmallestElementArea) return;
    const Rectangle& r = *model.rectangle;
    throw ScriptError(command,
                      Printed("the elements would be %.3g x %.3g (the %.3g x %.3g rectangle of line %d in %s), "
                              "too small for double precision: an element's area must be at least %.1e",
                              grid.dx, grid.dy, r.width, r.height, model.rectangleLine, DivisionsText(grid).c_str(),
                              SmallestElementArea));
}

// Gives an exception from a callback the script line it arose on. ScriptError is caught first
// because it is itself a std::exception; otherwise its message would get the line and command a
// second time.
template <typename Action>
void Act(const ScriptCommand& command, const Action& action) {
    try {
        action();
    } catch (const ScriptError&) {
        throw;
    } catch (const std::exception& error) {
        throw ScriptError(command, error.what());
    }
}

}  // namespace

ScriptError::ScriptError(const ScriptCommand& command, const std::string& cause)
    : std::runtime_error(
          ShownText("line " + std::to_string(command.line) + " " + QuotedText(command.text) + ": " + cause)),
      line(command.line) {}

// A tab becomes \x09, while bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
// The unsigned cast matters: a negative char would compare below 0x20 and index outside the digit
// table. Backslashes are not escaped, so the result is for display, not for turning back.
std::string ShownText(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::vector<ScriptCommand> SplitScript(std::istream& input) {
    const std::string script((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // A byte-order mark that an editor saving UTF-8 puts first is no part of
    // the first command.
    const std::size_t begin = script.rfind(Utf8ByteOrderMark, 0) == 0 ? Utf8ByteOrderMark.size() : 0;
    std::vector<ScriptCommand> commands;
    int line = 0;
    for (std::size_t next = begin; next < script.size();) {
        // Counted before blank and comment lines are skipped, so the numbers match the lines of
        // the script.
        ++line;
        // CR LF, LF and a lone CR each end a line.
        const std::size_t end = script.find_first_of("\r\n", next);
        const std::string text = script.substr(next, end - next);
        // For "a\r\nb" end is 1 and next becomes 3; for "a\nb" it becomes 2. compare shortens its
        // range at the end of the script, so a final CR needs no special case.
        next = end == std::string::npos ? script.size() : end + (script.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        // The command's text keeps the comment and spacing for error messages; the part before the
        // first exclamation mark is what gets split into fields. Without a mark, find returns npos
        // and substr takes the whole line.
        const std::string code = Trim(text.substr(0, text.find(CommentMark)));
        if (code.empty()) continue;
        ScriptCommand command{line, text, {}};
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = code.find(FieldSeparator, start);
            // "mp, EX,1" gives "mp", "EX" and "1", and a trailing comma adds an empty field. The
            // push comes before the exit test, so a command has at least fields[0], on which
            // Fields::Name and ExecuteCommand rely.
            command.fields.push_back(Trim(code.substr(start, comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // The name alone is lowered; the other fields keep their case for messages, and Label
        // lowers them when needed.
        command.fields[0] = Lower(command.fields[0]);
        commands.push_back(std::move(command));
    }
    return commands;
}

void ExecuteCommand(const ScriptCommand& command, PlateModel& model, const ScriptActions& actions) {
    const std::string& name = command.fields[0];
    if (name == "finish") {
        Fields(command, 0);
        model.processor = Processor::Begin;
    } else if (name == "/clear") {
        Fields(command, 1);
        Require(command, Processor::Begin, model.processor);
        model = PlateModel{};
        if (actions.clear) actions.clear();
    } else if (name == "/prep7" || name == "/solu") {
        Fields(command, 0);
        Require(command, Processor::Begin, model.processor);
        model.processor = name == "/prep7" ? Processor::Prep7 : Processor::Solution;
    } else if (name == "et") {
        const Fields fields(command, 2);
        Require(command, Processor::Prep7, model.processor);
        if (fields.Integer(1, "element type reference") != 1)
            throw ScriptError(command, "only element type reference 1 is supported");
        // The mesh, and the size checked when it was made, keep their element.
        if (model.meshed) throw ScriptError(command, "the area is already meshed");
        // A name, or a number (an empty or malformed one is reported as such).
        const std::string type = fields.Text(2);
        model.element = FindElementKindByName(type);
        if (!model.element && (type.empty() || !std::isalpha(static_cast<unsigned char>(type.front()))))
            model.element = FindElementKind(fields.Integer(2, "element type number"));
        if (!model.element)
            throw ScriptError(command, "element type " + ExcerptText(type) +
                                           " is not supported (supported: " + SupportedElementTypes() + ")");
    } else if (name == "mp") {
        const Fields fields(command, 3);
        Require(command, Processor::Prep7, model.processor);
        const std::string property = fields.Label(1);
        if (fields.Integer(2, "material reference") != 1)
            throw ScriptError(command, "only material reference 1 is supported");
        if (property == "ex") {
            model.youngsModulus = fields.Positive(3, "Young's modulus");
            model.youngsModulusLine = command.line;
        } else if (property == "nuxy") {
            const double ratio = fields.Number(3, "Poisson's ratio");
            if (!(ratio > -1 && ratio < 0.5))
                throw ScriptError(command, "Poisson's ratio must lie between -1 and 0.5 (both excluded), not " +
                                               ExcerptText(fields.Text(3)));
            model.poissonRatio = ratio;
        } else {
            throw ScriptError(command,
                              "material property " + QuotedText(fields.Text(1)) + " is not supported (EX, NUXY)");
        }
    } else if (name == "blc5") {
        const Fields fields(command, 5);
        Require(command, Processor::Prep7, model.processor);
        if (model.rectangle) throw ScriptError(command, "an area already exists; only one is supported");
        const double centerX = fields.Number(1, "centre x"), centerY = fields.Number(2, "centre y");
        const double width = fields.Positive(3, "width"), height = fields.Positive(4, "height");
        fields.Expect(5, {"", "0"}, "depth");
        model.rectangle = Rectangle{centerX, centerY, width, height};
        model.rectangleLine = command.line;
    } else if (name == "lesize") {
        const Fields fields(command, 2);
        Require(command, Processor::Prep7, model.processor);
        RequireRectangle(command, model);
        if (model.meshed) throw ScriptError(command, "the area is already meshed");
        fields.Expect(1, {"all"}, "line selection");
        model.lineSizesSet = true;
        model.elementSize = fields.OptionalNumber(2, "element size");
        if (model.elementSize && !(*model.elementSize > 0))
            throw ScriptError(command, "element size must be positive, not " + ExcerptText(fields.Text(2)));
        if (!model.elementSize && actions.note)
            actions.note("no element size given: each line is divided into " + std::to_string(DefaultLineDivisions) +
                         " parts (the default)");
    } else if (name == "mshape") {
        const Fields fields(command, 2);
        Require(command, Processor::Prep7, model.processor);
        fields.Expect(1, {"0"}, "element shape key (0, quadrilaterals)");
        fields.Expect(2, {"", "2d"}, "mesh dimension");
    } else if (name == "mshkey") {
        const Fields fields(command, 1);
        Require(command, Processor::Prep7, model.processor);
        fields.Expect(1, {"1"}, "meshing key (1, mapped)");
    } else if (name == "amesh") {
        const Fields fields(command, 1);
        Require(command, Processor::Prep7, model.processor);
        fields.Expect(1, {"all", "1"}, "area");
        RequireRectangle(command, model);
        if (!model.element) throw ScriptError(command, "no element type has been defined (et comes first)");
        if (model.meshed) throw ScriptError(command, "the area is already meshed");
        if (!model.lineSizesSet && actions.note)
            actions.note("no line sizes set: each line is divided into " + std::to_string(DefaultLineDivisions) +
                         " parts (the default)");
        RequireElementsResolved(command, model);
        if (actions.mesh) Act(command, [&] { actions.mesh(model); });
        model.meshed = true;
    } else if (name == "dl") {
        const Fields fields(command, 4);
        Require(command, Processor::Prep7, model.processor);
        RequireRectangle(command, model);
        const int line = fields.Line(1);
        fields.Expect(2, {"", "1"}, "area");
        fields.Expect(3, {"all", "ux", "uy"}, "degree of freedom");
        const std::optional<double> value = fields.OptionalNumber(4, "displacement");
        if (value && *value != 0) throw ScriptError(command, "only a zero displacement is supported");
        LineRestraint& restraint = model.restraints[line - 1];
        const std::string label = fields.Label(3);
        restraint.ux = restraint.ux || label != "uy";
        restraint.uy = restraint.uy || label != "ux";
    } else if (name == "sfl") {
        const Fields fields(command, 3);
        Require(command, Processor::Prep7, model.processor);
        RequireRectangle(command, model);
        const int line = fields.Line(1);
        fields.Expect(2, {"pres"}, "surface load label");
        model.pressures[line - 1] = fields.Number(3, "pressure");
        model.pressureLines[line - 1] = command.line;
    } else if (name == "solve") {
        Fields(command, 0);
        Require(command, Processor::Solution, model.processor);
        if (!model.meshed) throw ScriptError(command, "the model has no mesh (amesh)");
        if (!model.youngsModulus) throw ScriptError(command, "Young's modulus of material 1 is not defined (mp,ex)");
        if (!model.poissonRatio) throw ScriptError(command, "Poisson's ratio of material 1 is not defined (mp,nuxy)");
        const std::string free = FreeRigidBodyMotions(model);
        if (!free.empty()) throw ScriptError(command, "the model is not restrained (dl): it can still " + free);
        if (actions.solve) Act(command, [&] { actions.solve(model); });
    } else if (name == "save") {
        Fields(command, 2);
        if (actions.save) Act(command, [&] { actions.save(model); });
    } else {
        throw ScriptError(command, "unknown command " + QuotedText(command.fields[0]));
    }
}

}  // namespace torlek::solver
