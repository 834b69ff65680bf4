// The reference solver on the command line, for checks against other solvers
// and for benchmarks:
//   torlek_solver -i SCRIPT -o LISTING [--method auto|direct|multigrid]
// The result files are written beside the listing.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "solver_run.h"

namespace {

constexpr int UsageStatus = 2;

int Usage(const char* problem) {
    std::fprintf(stderr, "torlek_solver: %s\nusage: torlek_solver -i SCRIPT -o LISTING [--method auto|direct|multigrid]\n",
                 problem);
    return UsageStatus;
}

std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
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
            if (value == "auto") options.method = MethodChoice::Automatic;
            else if (value == "direct") options.method = MethodChoice::Direct;
            else if (value == "multigrid") options.method = MethodChoice::Multigrid;
            else return Usage(("unknown method " + value).c_str());
        } else {
            return Usage(("unknown argument " + argument).c_str());
        }
    }
    if (input.empty() || output.empty()) return Usage("both -i and -o are needed");

    std::ifstream script(input, std::ios::binary);
    if (!script) return Usage(("cannot read " + input).c_str());
    std::ofstream listing(output, std::ios::binary | std::ios::trunc);
    if (!listing) return Usage(("cannot write " + output).c_str());

    const std::string folder = FolderOf(output);
    const torlek::solver::OpenBeside openBeside = [&](const std::string& name) -> std::unique_ptr<std::ostream> {
        auto file = std::make_unique<std::ofstream>(folder + name, std::ios::binary | std::ios::trunc);
        if (!*file) throw std::runtime_error("cannot create " + folder + name);
        return file;
    };
    return torlek::solver::RunScript(script, listing, openBeside, options);
}
