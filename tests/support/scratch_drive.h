#pragma once
// Helpers for tests that use the fixed paths for real. The test command points
// the D: drive of the tests' own Wine prefix at a scratch folder and says so in
// TORLEK_TEST_SCRATCH_DRIVE=1; without that the tests refuse to touch D:.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixed_paths.h"

namespace torlek::test {

std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);

// A file in the folder of the running test program.
std::wstring BesideThisProgram(const std::wstring& name);

// A file from tests/fixtures, copied beside the test programs by the build.
std::string FixtureBytes(const std::wstring& name);

// The names of the files in the work folder.
std::vector<std::wstring> WorkFolderFiles();
void RemoveWorkFolder();

// Processes whose executable has this file name.
std::vector<DWORD> ProcessesNamed(const std::wstring& exeName);
// Waits until each process has ended (at most `timeoutMs` in all), closing
// the results window a stand-in among them shows at the end of its run.
bool WaitForProcessesToEnd(const std::vector<DWORD>& ids, DWORD timeoutMs);
// The same for one process held open with SYNCHRONIZE.
bool WaitForStandInToEnd(HANDLE process, DWORD timeoutMs);

// The stand-in's results windows that process `id` shows.
std::vector<HWND> ResultsWindowsOf(DWORD id);

// The stand-in solver at the solver's path and what it leaves behind.
inline const std::wstring StandInName = fixed_paths::SolverName;
inline const std::wstring ReleaseFile = L"D:\\standin-release";
constexpr DWORD StandInTimeoutMs = 60000;
std::wstring ListingPath();

// The ids in `after` that are not in `before`.
std::vector<DWORD> NewIds(const std::vector<DWORD>& before, const std::vector<DWORD>& after);

// While one lives, stand-ins started from this process (or from programs it
// starts, which inherit the environment) wait for ReleaseFile before they
// write anything. Releases them when it ends.
class StandInHold {
  public:
    StandInHold();
    ~StandInHold();
    StandInHold(const StandInHold&) = delete;
    StandInHold& operator=(const StandInHold&) = delete;
    void Release();
};

// The listing's head says how the stand-in was started: the solver's
// command line, the work folder as working directory, minimised.
void ExpectStartedAsTheSolver(const std::string& listing);

// The number of handles `process` holds open.
DWORD HandleCount(HANDLE process);

// While one lives, the D: drive does not exist: the folder Wine maps it to is
// moved aside (found through Wine's wine_get_unix_file_name and reached
// through Z:). valid() is false where that cannot be done.
class DriveDAbsent {
  public:
    DriveDAbsent();
    ~DriveDAbsent();
    DriveDAbsent(const DriveDAbsent&) = delete;
    DriveDAbsent& operator=(const DriveDAbsent&) = delete;
    bool valid() const { return !parked_.empty(); }

  private:
    std::wstring target_;
    std::wstring parked_;
};

// Every test starts with an empty work folder on the scratch D: drive.
class WorkFolderTest : public testing::Test {
  protected:
    void SetUp() override;
};

}  // namespace torlek::test
