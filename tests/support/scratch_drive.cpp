#include "scratch_drive.h"

#include "results_window_names.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>

#include "code_page.h"
#include "input_script.h"
#include "owned_handle.h"
#include "system_error_text.h"
#include "torlek_error.h"

namespace torlek::test {

// Shares reading, writing and deleting, so a file that another process still has open for writing
// can be read. A file that cannot be opened fails the test and gives an empty string, the same
// value as an empty file.
std::string ReadBytes(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) {
        ADD_FAILURE() << "cannot open " << ToUtf8(path) << ": " << ToUtf8(SystemErrorText(GetLastError()));
        return {};
    }
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

// Replaces a file that exists. The ASSERTs end this function only, so the caller carries on after
// a failure.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.valid()) << ToUtf8(path);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// True for folders and drive roots as well as files.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring BesideThisProgram(const std::wstring& name) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    path.erase(path.find_last_of(L'\\') + 1);
    return path + name;
}

std::string FixtureBytes(const std::wstring& name) { return ReadBytes(BesideThisProgram(L"fixtures\\" + name)); }

// Gives bare names, not paths, and includes subfolders. A missing folder gives an empty list.
std::vector<std::wstring> WorkFolderFiles() {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const std::wstring pattern = std::wstring(ScriptFolder) + L"\\*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The names are all collected and the search closed before the first deletion, as an open search
// would keep the folder in use. RemoveDirectoryW takes only an empty folder. Results are ignored,
// so a folder that is not there is no error.
void RemoveWorkFolder() {
    for (const std::wstring& name : WorkFolderFiles()) {
        DeleteFileW((std::wstring(ScriptFolder) + L"\\" + name).c_str());
    }
    RemoveDirectoryW(std::wstring(ScriptFolder).c_str());
}

std::vector<DWORD> ProcessesNamed(const std::wstring& exeName) {
    std::vector<DWORD> ids;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, exeName.c_str()) == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

namespace {

struct WindowSearch {
    DWORD id;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectResultsWindow(HWND window, LPARAM lParam) {
    auto& search = *reinterpret_cast<WindowSearch*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64];
    if (owner == search.id && GetClassNameW(window, name, 64) && lstrcmpW(name, standin::ResultsWindowClass) == 0)
        search.found.push_back(window);
    return TRUE;
}

}  // namespace

std::vector<HWND> ResultsWindowsOf(DWORD id) {
    WindowSearch search{id, {}};
    EnumWindows(CollectResultsWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WaitForStandInToEnd(HANDLE process, DWORD timeoutMs) {
    constexpr DWORD PollMs = 20;
    const DWORD start = GetTickCount();
    const DWORD id = GetProcessId(process);
    for (;;) {
        if (WaitForSingleObject(process, PollMs) == WAIT_OBJECT_0) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        for (const HWND window : ResultsWindowsOf(id)) PostMessageW(window, WM_CLOSE, 0, 0);
    }
}

bool WaitForProcessesToEnd(const std::vector<DWORD>& ids, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (const DWORD id : ids) {
        UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        if (!process.valid()) continue;  // already gone
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs || !WaitForStandInToEnd(process.get(), timeoutMs - elapsed)) return false;
    }
    return true;
}

namespace {

// One row of the system's handle table (SystemHandleInformation). The owner's
// process id fills the first 16 bits on Windows, 32 on Wine.
struct SystemHandleEntry {
    ULONG ownerProcessId;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
};

struct SystemHandleTable {
    ULONG count;
    // Declared with one row, but the buffer holds `count` of them one after another.
    SystemHandleEntry entries[1];
};

constexpr ULONG SystemHandleInformationClass = 16;
constexpr NTSTATUS StatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

}  // namespace

// Returns 0 when neither way gives a count, so callers can tell that from a real number.
DWORD HandleCount(HANDLE process) {
    DWORD count = 0;
    if (GetProcessHandleCount(process, &count) && count > 0) return count;
    // Wine reports no count; its handle table has every handle with its owner.
    std::vector<char> buffer(1 << 20);
    ULONG length = 0;
    NTSTATUS status;
    // The table can grow between calls, so the buffer doubles from 1 MiB until the call no longer
    // says it is too small.
    while ((status = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(SystemHandleInformationClass),
                                              buffer.data(), static_cast<ULONG>(buffer.size()), &length)) ==
           StatusInfoLengthMismatch) {
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0) return 0;
    const auto* table = reinterpret_cast<const SystemHandleTable*>(buffer.data());
    const ULONG owner = GetProcessId(process);
    for (ULONG i = 0; i < table->count; ++i) count += table->entries[i].ownerProcessId == owner;
    return count;
}

std::wstring ListingPath() { return std::wstring(ScriptFolder) + L"\\" + fixed_paths::ListingName; }

// Keeps the order of `after`. Ids that are only in `before`, of processes that have ended, are
// left out.
std::vector<DWORD> NewIds(const std::vector<DWORD>& before, const std::vector<DWORD>& after) {
    std::vector<DWORD> added;
    for (const DWORD id : after) {
        if (std::find(before.begin(), before.end(), id) == before.end()) added.push_back(id);
    }
    return added;
}

StandInHold::StandInHold() {
    // Deleted before the variable is set, so a file left by an earlier test does not count as a
    // release. Only processes started after this inherit the variable.
    DeleteFileW(ReleaseFile.c_str());
    SetEnvironmentVariableW(L"TORLEK_STANDIN_HOLD_UNTIL", ReleaseFile.c_str());
}

StandInHold::~StandInHold() {
    Release();
    SetEnvironmentVariableW(L"TORLEK_STANDIN_HOLD_UNTIL", nullptr);
}

void StandInHold::Release() { WriteBytes(ReleaseFile, ""); }

// The stand-in writes the listing in the system's 8-bit code page.
void ExpectStartedAsTheSolver(const std::string& listing) {
    const std::wstring commandLine = L"\"" + std::wstring(fixed_paths::SolverProgram) + L"\" -b -p ansys -i " +
                                     std::wstring(ScriptFileName) + L" -o " + fixed_paths::ListingName;
    EXPECT_NE(listing.find("Command line: " + ToCodePage(commandLine) + "\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Working directory: " + ToCodePage(ScriptFolder) + "\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Show mode: 2 (SW_SHOWMINIMIZED)\r\n"), std::string::npos) << listing;
}

// Renames the folder behind D: so that the drive disappears. Each early return leaves parked_
// empty, as does finding that D: is still there after the rename, which is then undone.
DriveDAbsent::DriveDAbsent() {
    // The test command maps D: to the folder scratch-d beside the prefix;
    // Wine shows the machine's own files on Z:.
    wchar_t prefix[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::wstring folder = L"Z:";
    for (const wchar_t* c = prefix; *c; ++c) folder += *c == L'/' ? L'\\' : *c;
    while (folder.back() == L'\\') folder.pop_back();
    folder.erase(folder.find_last_of(L'\\') + 1);
    const std::wstring target = folder + L"scratch-d";
    const std::wstring parked = folder + L"scratch-d.parked";
    if (!MoveFileW(target.c_str(), parked.c_str())) return;
    target_ = target;
    parked_ = parked;
    if (Exists(L"D:\\")) {  // D: is not that folder
        MoveFileW(parked_.c_str(), target_.c_str());
        parked_.clear();
    }
}

DriveDAbsent::~DriveDAbsent() {
    if (valid()) {
        EXPECT_TRUE(MoveFileW(parked_.c_str(), target_.c_str())) << "D: could not be put back";
    }
}

void WorkFolderTest::SetUp() {
    wchar_t flag[8];
    // Comes before anything is deleted, so without the flag D: is left untouched. A fatal failure
    // here also keeps the test body from running.
    ASSERT_TRUE(GetEnvironmentVariableW(L"TORLEK_TEST_SCRATCH_DRIVE", flag, 8) && flag[0] == L'1')
        << "These tests write to D:\\. Run them through the test command, which points D: at a scratch folder.";
    RemoveWorkFolder();
    // Fails if the folder still exists, so it also shows that the removal worked.
    ASSERT_TRUE(CreateDirectoryW(std::wstring(ScriptFolder).c_str(), nullptr));
}

}  // namespace torlek::test
