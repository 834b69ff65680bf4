#pragma once
// What the stand-in solver and torlek_solver tell by their exit code: one
// value per outcome, listed in README.md.

#include "run/solver_run.h"

namespace torlek::solver {

enum class ExitCode : int {
    Succeeded = 0,          // the script ran to its end; the listing has its summary
    Failed = 1,             // the listing ends with an error line naming the script line and the cause
    BadArguments = 2,       // the command line was not understood: nothing ran, no listing was written
    ListingNotWritten = 3,  // the listing could not be created in the folder
    NoSse2 = 4,             // the processor has no SSE2 (stand-in only); the listing says so
    FolderBusy = 5,         // an older run in the folder did not stop when asked (stand-in only)
    Stopped = 6,            // a newer run in the folder stopped this one; it wrote nothing more
};

constexpr int ExitStatus(ExitCode code) { return static_cast<int>(code); }

constexpr ExitCode ExitCodeOf(RunStatus status) {
    return status == RunStatus::Succeeded ? ExitCode::Succeeded
           : status == RunStatus::Failed  ? ExitCode::Failed
                                          : ExitCode::Stopped;
}

}  // namespace torlek::solver
