// For the set-up's tests: starts an installed TORLEK.exe in the current
// directory, clicks its build button once on the default values, waits for
// the solver that the build started to end, and closes TORLEK.
//
// torlek_click_build PATH_OF_TORLEK_EXE
// Exits 0 when the window came up, the click returned and TORLEK closed.
// A build that ends in an error message box fails.

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "fixed_paths.h"
#include "form_layout.h"
#include "owned_handle.h"

namespace {

using torlek::UniqueHandle;

constexpr DWORD WindowWaitMs = 30000;
// A build that shows an error message box does not return until it is closed.
constexpr UINT BuildWaitMs = 30000;
constexpr DWORD SolverWaitMs = 120000;
constexpr DWORD PollMs = 50;
constexpr const wchar_t* SolverImageName = torlek::fixed_paths::SolverName;

HWND WaitForWindow(HANDLE process) {
    for (DWORD waited = 0; waited < WindowWaitMs; waited += PollMs) {
        const HWND window = FindWindowW(nullptr, torlek::FormCaption);
        if (window && IsWindowVisible(window)) return window;
        if (WaitForSingleObject(process, PollMs) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

// The solver the build started; none when it has already ended.
UniqueHandle OpenSolver() {
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    UniqueHandle solver;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more && !solver.valid();
         more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, SolverImageName) == 0) {
            solver.reset(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
        }
    }
    return solver;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: torlek_click_build PATH_OF_TORLEK_EXE\n");
        return 2;
    }
    const std::wstring program = argv[1];
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fwprintf(stderr, L"cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);  // not needed: let go of it at once
    const UniqueHandle started(process.hProcess);

    const HWND window = WaitForWindow(started.get());
    const HWND button = window ? GetDlgItem(window, torlek::Command1Id) : nullptr;
    if (!button) {
        std::fwprintf(stderr, L"no TORLEK window with a build button appeared\n");
        TerminateProcess(started.get(), 1);
        return 1;
    }
    // Returns once the solver process is created.
    if (!SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, BuildWaitMs, nullptr)) {
        std::fwprintf(stderr, L"the build did not return (an error message box?)\n");
        TerminateProcess(started.get(), 1);
        return 1;
    }
    if (const UniqueHandle solver = OpenSolver(); solver.valid()) WaitForSingleObject(solver.get(), SolverWaitMs);
    PostMessageW(window, WM_CLOSE, 0, 0);
    const bool closed = WaitForSingleObject(started.get(), WindowWaitMs) == WAIT_OBJECT_0;
    if (!closed) TerminateProcess(started.get(), 1);
    return closed ? 0 : 1;
}
