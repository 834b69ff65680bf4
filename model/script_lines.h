#pragma once
// The texts of the solver script's seventeen lines. No Win32 here: writing
// them to the file and choosing their bytes is input_script.cpp's job.

#include <string>
#include <vector>

#include "model_parameters.h"

namespace torlek {

inline constexpr int ScriptLineCount = 17;

struct ScriptLine {
    std::wstring text;
    // The fields whose typed text went into the line unchanged, in order.
    std::vector<const ParameterField*> verbatimFields;
};

// Line `lineNumber` (1 to ScriptLineCount) of the script for `parameters`.
// Line 5 runs ModulusText and line 13 PressureText, so building the lines in
// order raises the conversion errors in the script's order. A verbatim field
// holding a line break or "$" (the solver's command separator) would smuggle a
// command into the script and is refused with a FieldTextError.
ScriptLine InputScriptLine(int lineNumber, const ModelParameters& parameters, const NumberFormat& format);

}  // namespace torlek
