#pragma once
// Reading the solver commands that TORLEK's script uses into the model they
// describe. Commands and labels are case-insensitive, fields are split at
// commas with the blanks around them ignored, and anything after "!" is a
// comment, as the solver's own command language reads them.

#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/plate_model.h"

namespace torlek::solver {

struct ScriptCommand {
    int line = 0;                     // 1-based line number in the script
    std::string text;                 // the line as written, without its line end
    std::vector<std::string> fields;  // fields[0]: the command name, lower case
};

// The script's non-blank lines, split into fields.
std::vector<ScriptCommand> SplitScript(std::istream& input);

// Text as the listing shows it: each control character (bytes 0 to 31 and
// 127) as \xNN, so that none cuts the line short or garbles it.
std::string ShownText(const std::string& text);

// A command the model cannot take; the message names the line and the cause,
// control characters shown escaped.
class ScriptError : public std::runtime_error {
  public:
    ScriptError(const ScriptCommand& command, const std::string& cause);
    int line;
};

// What the commands that act, rather than define, do. Each may throw
// std::runtime_error; the interpreter reports it against the command.
struct ScriptActions {
    std::function<void(const PlateModel&)> mesh;   // amesh: checks the model's size
    std::function<void(const PlateModel&)> solve;  // solve
    std::function<void(const PlateModel&)> save;   // save
    std::function<void(const std::string&)> note;  // a remark for the listing
    std::function<void()> clear;                   // /clear: the model is emptied, and so is all made from it
};

// Carries out one command against the model. Throws ScriptError.
void ExecuteCommand(const ScriptCommand& command, PlateModel& model, const ScriptActions& actions);

}  // namespace torlek::solver
