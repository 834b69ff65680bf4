#pragma once
// One run of the reference solver over a script: the echo, the commands
// carried out, the summary of the solution in the listing, and the result
// files beside it.

#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "run/plate_analysis.h"
#include "script/plate_script.h"

namespace torlek::solver {

constexpr const char* ResultVtuName = "file.vtu";
constexpr const char* ResultSvgName = "file.svg";

// Opens a file beside the listing for writing, binary; throws
// std::runtime_error naming it when it cannot.
using OpenBeside = std::function<std::unique_ptr<std::ostream>(const std::string& name)>;

struct RunOptions {
    MethodChoice method = MethodChoice::Automatic;
    // Written at the top of the listing, before the script's echo: how the
    // run was started, where the caller has something to say about it.
    std::string listingHeading;
};

enum RunStatus { RunSucceeded = 0, RunFailed = 1 };

// Reads the script, echoes it numbered, carries out its commands and writes
// the summary. The first error ends the run with an error line naming the
// script line and the cause. A script without commands (empty, or only
// blank lines and comments) fails the run with an error line saying so.
RunStatus RunScript(std::istream& script, std::ostream& listing, const OpenBeside& openBeside,
                    const RunOptions& options);

// RunScript over files: the listing is written in text mode (CR LF line ends
// on Windows) and the result files beside it. A script that cannot be read
// fails the run with an error line in the listing; a listing that cannot be
// created throws std::runtime_error naming it.
RunStatus RunScriptFile(const std::filesystem::path& scriptPath, const std::filesystem::path& listingPath,
                        const RunOptions& options);

}  // namespace torlek::solver
