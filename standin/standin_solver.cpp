// A stand-in for the finite-element solver on machines that lack it. It takes
// the solver's batch arguments, reads the input by its bare name from its
// working directory and runs it with the reference solver: the listing
// records how the stand-in was started, echoes the input, numbered, and
// reports the solution; the result files land beside the listing.
//
// For tests only: when TORLEK_STANDIN_HOLD_UNTIL names a file, the stand-in
// waits until that file exists before it writes anything, so a test can see
// it still running.

#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "processor_check.h"
#include "run/solver_run.h"

namespace {

constexpr DWORD HoldPollMs = 20;
constexpr DWORD HoldLimitMs = 120000;

struct Options {
    std::wstring product;
    std::wstring input;
    std::wstring output;
};

std::string ToCodePage(const std::wstring& text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

bool ParseArguments(int argc, wchar_t** argv, Options& options, std::wstring& problem) {
    bool batch = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        auto value = [&](std::wstring& target) {
            if (i + 1 >= argc) {
                problem = L"option " + argument + L" needs a value";
                return false;
            }
            target = argv[++i];
            return true;
        };
        if (argument == L"-b") {
            batch = true;
        } else if (argument == L"-p") {
            if (!value(options.product)) return false;
        } else if (argument == L"-i") {
            if (!value(options.input)) return false;
        } else if (argument == L"-o") {
            if (!value(options.output)) return false;
        } else {
            problem = L"unknown argument \"" + argument + L"\"";
            return false;
        }
    }
    if (!batch)
        problem = L"only batch mode (-b) is supported";
    else if (options.product != L"ansys")
        problem = L"product must be given as -p ansys";
    else if (options.input.empty())
        problem = L"no input file (-i NAME)";
    else if (options.output.empty())
        problem = L"no output file (-o NAME)";
    return problem.empty();
}

void WaitForRelease() {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"TORLEK_STANDIN_HOLD_UNTIL", path, MAX_PATH)) return;
    for (DWORD waited = 0; waited < HoldLimitMs; waited += HoldPollMs) {
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return;
        Sleep(HoldPollMs);
    }
}

std::string ShowModeText() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if (!(startup.dwFlags & STARTF_USESHOWWINDOW)) return "default (STARTF_USESHOWWINDOW not set)";
    static const char* const names[] = {"SW_HIDE",           "SW_SHOWNORMAL", "SW_SHOWMINIMIZED", "SW_SHOWMAXIMIZED",
                                        "SW_SHOWNOACTIVATE", "SW_SHOW",       "SW_MINIMIZE",      "SW_SHOWMINNOACTIVE",
                                        "SW_SHOWNA",         "SW_RESTORE",    "SW_SHOWDEFAULT",   "SW_FORCEMINIMIZE"};
    const WORD mode = startup.wShowWindow;
    std::ostringstream text;
    text << mode << " (" << (mode < std::size(names) ? names[mode] : "unknown") << ")";
    return text.str();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (!ProcessorRunsSse2()) {
        ReportNoSse2(argc, argv);
        return 4;
    }
    Options options;
    std::wstring problem;
    if (!ParseArguments(argc, argv, options, problem)) {
        std::fprintf(stderr, "ansys120 stand-in: %s\nusage: ansys120 -b -p ansys -i INPUT -o OUTPUT\n",
                     ToCodePage(problem).c_str());
        return 2;
    }

    WaitForRelease();

    wchar_t directory[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, directory);
    torlek::solver::RunOptions runOptions;
    runOptions.listingHeading =
        "TORLEK stand-in solver: the reference solver runs the input.\n"
        "Command line: " +
        ToCodePage(GetCommandLineW()) +
        "\n"
        "Working directory: " +
        ToCodePage(directory) +
        "\n"
        "Show mode: " +
        ShowModeText() +
        "\n"
        "Input file: " +
        ToCodePage(options.input) + "\n";
    try {
        return torlek::solver::RunScriptFile(options.input, options.output, runOptions);
    } catch (const std::exception&) {
        std::fprintf(stderr, "ansys120 stand-in: cannot write %s\n", ToCodePage(options.output).c_str());
        return 3;
    }
}
