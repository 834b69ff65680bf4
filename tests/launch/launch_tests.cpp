// Starting the solver, with the stand-in solver at the solver's path.

#include <gtest/gtest.h>

#include "code_page.h"
#include "input_script.h"
#include "run/exit_code.h"
#include "scratch_drive.h"
#include "solver_launch.h"
#include "owned_handle.h"
#include "torlek_error.h"

namespace torlek {
namespace {

// The stand-ins started here wait for ReleaseFile before they write anything.
class LaunchTest : public test::WorkFolderTest {
  protected:
    // The base class sets up first. A failed ASSERT here keeps the test body from running, but
    // TearDown still runs.
    void SetUp() override {
        test::WorkFolderTest::SetUp();
        ASSERT_TRUE(test::Exists(std::wstring(SolverProgram))) << "the test command installs the stand-in there";
        before_ = test::ProcessesNamed(test::StandInName);
    }
    void TearDown() override {
        hold_.Release();
        EXPECT_TRUE(test::WaitForProcessesToEnd(Started(), test::StandInTimeoutMs));
    }
    void Release() { hold_.Release(); }
    std::vector<DWORD> Started() const { return test::NewIds(before_, test::ProcessesNamed(test::StandInName)); }

    test::StandInHold hold_;
    std::vector<DWORD> before_;
};

TEST_F(LaunchTest, StartsTheSolverInTheWorkFolderMinimisedAndDoesNotWait) {
    WriteInputScript(DefaultParameters());
    // Started from elsewhere, the solver must still run where the script is.
    wchar_t ownDirectory[MAX_PATH];
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
    // Read back from the system, so that the later comparison is between two texts from the same
    // call.
    GetCurrentDirectoryW(MAX_PATH, ownDirectory);

    LaunchSolver();

    const std::vector<DWORD> started = Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_FALSE(test::Exists(test::ListingPath())) << "the launch waited for the solver";
    wchar_t afterDirectory[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, afterDirectory);
    // The work folder has to be given to the new process alone; changing this process's own
    // directory to get there would show here.
    EXPECT_STREQ(afterDirectory, ownDirectory);

    Release();
    // The listing is read only after the process has ended, when nothing more can be added to it.
    ASSERT_TRUE(test::WaitForProcessesToEnd(started, test::StandInTimeoutMs));
    const std::string listing = test::ReadBytes(test::ListingPath());
    test::ExpectStartedAsTheSolver(listing);
    EXPECT_NE(listing.find("    1  finish\r\n"), std::string::npos) << listing;
    // The echo gives each line its number, right-aligned in five columns, then two spaces. The
    // default pull of 10 MPa appears as 10 * -1e6 = -10000000.
    EXPECT_NE(listing.find("   13  sfl,3,pres,-10000000\r\n   14  finish\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("   17  save\r\n"), std::string::npos) << listing;
}

// The launching program has to end for this to be tested, so a separate driver does the launching;
// its argument 2 makes it call LaunchSolver twice.
TEST_F(LaunchTest, SolversOutliveTheProgramThatStartedThem) {
    WriteInputScript(DefaultParameters());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets a modifiable string. The quotes
    // keep a path with spaces together as the program name.
    std::wstring commandLine = L"\"" + test::BesideThisProgram(L"launch_driver.exe") + L"\" 2";
    ASSERT_TRUE(
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    UniqueHandle driver(process.hProcess);
    CloseHandle(process.hThread);
    ASSERT_EQ(WaitForSingleObject(driver.get(), test::StandInTimeoutMs), WAIT_OBJECT_0);
    // Starts as a failure, so that a query that fails cannot pass for a clean exit.
    DWORD exitCode = 1;
    GetExitCodeProcess(driver.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);

    // The driver is gone; both solvers it started are still running.
    EXPECT_EQ(Started().size(), 2u);
    for (const DWORD id : Started()) {
        UniqueHandle solver(OpenProcess(SYNCHRONIZE, FALSE, id));
        // A wait of zero only asks for the state: WAIT_TIMEOUT means still running. A handle that
        // could not be opened gives another result and fails too.
        EXPECT_EQ(WaitForSingleObject(solver.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
}

TEST_F(LaunchTest, AMissingSolverIsReportedAndTheScriptStaysWrittenAndClosed) {
    const std::wstring program(SolverProgram);
    const std::wstring parked = program + L".parked";
    // The solver is moved back further down, so only checks that let the test continue may stand
    // in between; an ASSERT there would return with the program still parked.
    ASSERT_TRUE(MoveFileW(program.c_str(), parked.c_str()));
    WriteInputScript(DefaultParameters());
    try {
        LaunchSolver();
        ADD_FAILURE() << "the launch succeeded";
    } catch (const LaunchError& e) {
        EXPECT_NE(e.message().find(L"无法启动求解器“" + program + L"”"), std::wstring::npos) << e.what();
    }
    EXPECT_TRUE(MoveFileW(parked.c_str(), program.c_str()));
    EXPECT_TRUE(Started().empty());
    // Closed: it opens with no sharing at all.
    UniqueHandle exclusive(
        CreateFileW(ScriptPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(exclusive.valid());
    // Must be closed before the next line, because a handle that shares nothing also keeps
    // ReadBytes out.
    exclusive.reset();
    EXPECT_EQ(test::ReadBytes(ScriptPath), test::FixtureBytes(L"defaults.inp"));
}

// A script the stand-in refuses: blc5 with five fields, as a width typed
// "1,5" gives.
const std::string RefusedScript =
    "finish\r\n/clear\r\n/prep7\r\net,1,182\r\nmp,ex,1,210000000000\r\nmp,nuxy,1,0.3\r\nblc5,0,0,1,5,1\r\n"
    "lesize,all,0.1\r\nmshape,0\r\nmshkey,1\r\namesh,all\r\ndl,1,,all,\r\nsfl,3,pres,-10000000\r\nfinish\r\n"
    "/solu\r\nsolve\r\nsave\r\n";

struct ConsoleCase {
    const char* name;
    DWORD creationFlags;
    // Standard input is then an inheritable handle to NUL, and the process is created with handle
    // inheritance on.
    bool inputFromNul;
    bool throughCmd;  // started by cmd.exe on a console they share
    bool waits;
};

class FailureConsoleTest : public test::WorkFolderTest, public testing::WithParamInterface<ConsoleCase> {};

// A failed run stays, with its results window, only on a console made for
// it whose input is the keyboard; from a console or a script it ends at once.
TEST_P(FailureConsoleTest, StaysInAResultsWindowOnlyOnItsOwnConsole) {
    const ConsoleCase& c = GetParam();
    test::WriteBytes(ScriptPath, RefusedScript);
    std::wstring commandLine = c.throughCmd ? L"cmd.exe /c \"" + SolverCommandLine() + L"\"" : SolverCommandLine();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    UniqueHandle nul;
    if (c.inputFromNul) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        nul.reset(
            CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(nul.valid());
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul.get();
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(c.throughCmd ? nullptr : std::wstring(SolverProgram).c_str(), commandLine.data(),
                               nullptr, nullptr, c.inputFromNul, c.creationFlags, nullptr,
                               std::wstring(ScriptFolder).c_str(), &startup, &info));
    UniqueHandle solver(info.hProcess);
    CloseHandle(info.hThread);
    std::string listing;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < test::StandInTimeoutMs &&
           (listing = test::Exists(test::ListingPath()) ? test::ReadBytes(test::ListingPath()) : "")
                   .find("Run ended with an error.") == std::string::npos)
        Sleep(20);
    EXPECT_NE(listing.find(" *** ERROR *** line 7 \"blc5,0,0,1,5,1\""), std::string::npos) << listing;
    if (c.waits) {
        EXPECT_EQ(WaitForSingleObject(solver.get(), 3000), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the failed run's own window closed at once";
        EXPECT_EQ(test::ResultsWindowsOf(info.dwProcessId).size(), 1u) << "it stays with no results window";
        // Closed, it ends with the run's exit code.
        EXPECT_TRUE(test::WaitForStandInToEnd(solver.get(), test::StandInTimeoutMs));
        DWORD exitCode = 0;
        GetExitCodeProcess(solver.get(), &exitCode);
        EXPECT_EQ(exitCode, 1u);
    } else {
        EXPECT_TRUE(test::ResultsWindowsOf(info.dwProcessId).empty()) << "a results window, not on its own console";
        EXPECT_EQ(WaitForSingleObject(solver.get(), test::StandInTimeoutMs), WAIT_OBJECT_0) << "it waited";
        DWORD exitCode = 0;
        GetExitCodeProcess(solver.get(), &exitCode);
        EXPECT_EQ(exitCode, static_cast<DWORD>(solver::ExitStatus(solver::ExitCode::Failed)));
        TerminateProcess(solver.get(), 9);  // where it waited after all
    }
    WaitForSingleObject(solver.get(), test::StandInTimeoutMs);
}

// Only the first row has both a console of its own and keyboard input; each of the others lacks
// one of these and must end at once. The row names become test names, so they must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(Table, FailureConsoleTest,
                         testing::Values(ConsoleCase{"OwnConsole", CREATE_NEW_CONSOLE, false, false, true},
                                         ConsoleCase{"FromACommandPrompt", CREATE_NEW_CONSOLE, false, true, false},
                                         ConsoleCase{"OwnConsoleInputRedirected", CREATE_NEW_CONSOLE, true, false,
                                                     false},
                                         ConsoleCase{"NoConsole", DETACHED_PROCESS, false, false, false}),
                         [](const testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

// GBK, the system code page's bytes on a Chinese system: "平面" in an element
// type the stand-in refuses.
constexpr char GbkPingMian[] = "\xc6\xbd\xc3\xe6";

using StandInConsoleTest = test::WorkFolderTest;

// The console's account of a failed run quotes the script's line and the
// cause as the script holds them, in the system code page; the listing's
// "Run:" line keeps its bytes.
TEST_F(StandInConsoleTest, AFailedRunsConsoleQuotesTheScriptsCodePageText) {
    std::string script = RefusedScript;
    script.replace(script.find("blc5,0,0,1,5,1"), 14, "blc5,0,0,1,1");
    const std::string elementType = std::string("et,1,") + GbkPingMian + "182";
    script.replace(script.find("et,1,182"), 8, elementType);
    test::WriteBytes(ScriptPath, script);

    // Not a console: the stand-in writes its lines in the system code page.
    const std::wstring outputPath = std::wstring(ScriptFolder) + L"\\console.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    UniqueHandle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(output.valid());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = output.get();
    std::wstring commandLine = SolverCommandLine();
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(std::wstring(SolverProgram).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                               DETACHED_PROCESS, nullptr, std::wstring(ScriptFolder).c_str(), &startup, &info));
    UniqueHandle solver(info.hProcess);
    CloseHandle(info.hThread);
    output.reset();
    ASSERT_EQ(WaitForSingleObject(solver.get(), test::StandInTimeoutMs), WAIT_OBJECT_0);

    const std::wstring console = FromCodePage(test::ReadBytes(outputPath), CP_ACP);
    const std::string shown = ToCodePage(console, CP_UTF8);
    EXPECT_NE(console.find(L"脚本第 4 行“et,1,平面182”出错。"), std::wstring::npos) << shown;
    EXPECT_NE(console.find(L"原因（与清单中的英文相同）：line 4 \"et,1,平面182\""), std::wstring::npos) << shown;
    const std::string listing = test::ReadBytes(test::ListingPath());
    EXPECT_NE(listing.find("\r\nRun: started "), std::string::npos) << listing;
    EXPECT_NE(listing.find("; " + elementType + "; mp,ex,1,"), std::string::npos) << listing;
}

}  // namespace
}  // namespace torlek
