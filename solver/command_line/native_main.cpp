// The reference solver on the command line, for checks against other solvers
// and for benchmarks:
//   torlek_solver -i SCRIPT -o LISTING [--method auto|direct|multigrid] [--threads N]
// N = 0 (the default) uses every hardware thread.
// The result files are written beside the listing.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/parallel_for.h"
#include "run/exit_code.h"
#include "run/solver_run.h"

namespace {

constexpr long MaxThreads = 1024;

using torlek::solver::ExitCode;
using torlek::solver::ExitStatus;

int Usage(const char* problem) {
    std::fprintf(
        stderr,
        "torlek_solver: %s\nusage: torlek_solver -i SCRIPT -o LISTING [--method auto|direct|multigrid] [--threads N]\n",
        problem);
    return ExitStatus(ExitCode::BadArguments);
}

}  // namespace

int main(int argc, char** argv) {
    using torlek::solver::MethodChoice;
    std::string input, output;
    torlek::solver::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) return Usage(("option " + argument + " needs a value").c_str());
        const std::string value = argv[++i];
        if (argument == "-i") {
            input = value;
        } else if (argument == "-o") {
            output = value;
        } else if (argument == "--method") {
            if (value == "auto")
                options.method = MethodChoice::Automatic;
            else if (value == "direct")
                options.method = MethodChoice::Direct;
            else if (value == "multigrid")
                options.method = MethodChoice::Multigrid;
            else
                return Usage(("unknown method " + value).c_str());
        } else if (argument == "--threads") {
            char* end = nullptr;
            const long threads = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || threads < 0 || threads > MaxThreads)
                return Usage(
                    ("--threads takes a whole number from 0 to " + std::to_string(MaxThreads) + ", not " + value)
                        .c_str());
            torlek::solver::SetSolverThreads(static_cast<int>(threads));
        } else {
            return Usage(("unknown argument " + argument).c_str());
        }
    }
    if (input.empty() || output.empty()) return Usage("both -i and -o are needed");

    try {
        return ExitStatus(torlek::solver::ExitCodeOf(torlek::solver::RunScriptFile(input, output, options)));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "torlek_solver: %s\n", error.what());
        return ExitStatus(ExitCode::ListingNotWritten);
    }
}
