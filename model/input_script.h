#pragma once
// The solver input script: where it goes and how it is written.

#include <string>
#include <string_view>

#include "fixed_paths.h"
#include "model_parameters.h"

namespace torlek {

// The fixed work folder; the program never creates it.
inline constexpr std::wstring_view ScriptFolder = fixed_paths::WorkFolder;
// The script's bare name, which the solver is also given.
inline constexpr std::wstring_view ScriptFileName = fixed_paths::ScriptName;
inline const std::wstring ScriptPath = std::wstring(ScriptFolder) + L"\\" + std::wstring(ScriptFileName);

// Writes the seventeen lines for `parameters` to ScriptPath, each ended by
// CR LF, in the system's 8-bit code page. The lines go to a temporary file in
// the same folder that replaces the script in one step only once it is whole,
// so a failed build leaves the previous script as it was.
// Throws ScriptFileError, ConversionError, OverflowError or FieldTextError.
void WriteInputScript(const ModelParameters& parameters);

// The decimal and group separators of the user's locale.
NumberFormat UserNumberFormat();

}  // namespace torlek
