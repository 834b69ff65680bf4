// The console checks, asked by a probe started on a console of its own, on
// one it shares, with its handles redirected, and on none.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "owned_handle.h"

namespace torlek {
namespace {

constexpr DWORD ProbeTimeoutMs = 60000;
constexpr int OutputIsConsole = 1;
constexpr int OwnConsole = 2;

std::wstring Probe() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    path.erase(path.find_last_of(L'\\') + 1);
    return path + L"console_probe.exe";
}

struct ProbeCase {
    const char* name;
    DWORD creationFlags;
    bool handlesToNul;
    bool throughCmd;  // started by cmd.exe on a console they share
    int expected;
};

class ConsoleProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(ConsoleProbeTest, SaysWhatTheConsoleIs) {
    const ProbeCase& c = GetParam();
    std::wstring commandLine = L"\"" + Probe() + L"\"";
    if (c.throughCmd) commandLine = L"cmd.exe /c \"" + commandLine + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    UniqueHandle nul;
    if (c.handlesToNul) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        nul.reset(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(nul.valid());
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();
    }
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, c.handlesToNul, c.creationFlags, nullptr,
                               nullptr, &startup, &info));
    const UniqueHandle probe(info.hProcess);
    CloseHandle(info.hThread);
    ASSERT_EQ(WaitForSingleObject(probe.get(), ProbeTimeoutMs), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    ASSERT_TRUE(GetExitCodeProcess(probe.get(), &exitCode));
    EXPECT_EQ(exitCode, static_cast<DWORD>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleProbeTest,
    testing::Values(ProbeCase{"OwnConsole", CREATE_NEW_CONSOLE, false, false, OutputIsConsole | OwnConsole},
                    ProbeCase{"SharedWithACommandPrompt", CREATE_NEW_CONSOLE, false, true, OutputIsConsole},
                    ProbeCase{"OwnConsoleHandlesRedirected", CREATE_NEW_CONSOLE, true, false, 0},
                    ProbeCase{"NoConsole", DETACHED_PROCESS, false, false, 0}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST(IsConsole, AFileIsNone) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const UniqueHandle file(
        CreateFileW(exe, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    EXPECT_FALSE(IsConsole(file.get()));
    EXPECT_FALSE(IsConsole(INVALID_HANDLE_VALUE));
}

}  // namespace
}  // namespace torlek
