#include "solver_launch.h"

#include <windows.h>

#include <vector>

#include "input_script.h"
#include "system_error_text.h"
#include "torlek_error.h"

namespace torlek {

const std::array<std::wstring_view, 7> SolverArguments = {
    L"-b", L"-p", L"ansys", L"-i", ScriptFileName, L"-o", fixed_paths::ListingName,
};

std::wstring SolverCommandLine() {
    std::wstring commandLine = L"\"" + std::wstring(SolverProgram) + L"\"";
    for (const std::wstring_view argument : SolverArguments) {
        commandLine += L' ';
        commandLine += argument;
    }
    return commandLine;
}

void LaunchSolver() {
    const std::wstring program(SolverProgram);
    std::wstring commandLine = SolverCommandLine();
    std::vector<wchar_t> mutableCommandLine(commandLine.begin(), commandLine.end());
    mutableCommandLine.push_back(L'\0');
    // The solver finds the script and writes its listing by bare name, so it
    // runs in the script's folder whatever the program's own directory is.
    const std::wstring workingDirectory(ScriptFolder);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINIMIZED;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), mutableCommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingDirectory.c_str(), &startup, &process)) {
        const DWORD code = GetLastError();
        throw LaunchError(L"无法启动求解器“" + program + L"”：" + SystemErrorText(code) +
                          L"。请确认求解器已安装在这个位置。");
    }
    // Nothing tracks the solver: let go of it at once.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

}  // namespace torlek
