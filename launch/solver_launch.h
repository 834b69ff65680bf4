#pragma once
// Starting the finite-element solver in batch mode on the script.

#include <array>
#include <string>
#include <string_view>

#include "fixed_paths.h"
#include "torlek_error.h"

namespace torlek {

// The solver process cannot be started.
class LaunchError : public TorlekError {
    using TorlekError::TorlekError;
};

inline constexpr std::wstring_view SolverProgram = fixed_paths::SolverProgram;

// Argument 5 is the script's bare name (ScriptFileName), argument 7 the
// listing's (fixed_paths::ListingName); the solver resolves both against its
// working directory.
extern const std::array<std::wstring_view, 7> SolverArguments;

// The quoted program followed by the arguments, as CreateProcess gets it.
std::wstring SolverCommandLine();

// Starts the solver minimised with the focus, in the script's folder, and
// returns as soon as the process exists; nothing of it is kept. Throws
// LaunchError naming the program and the system's reason.
void LaunchSolver();

}  // namespace torlek
