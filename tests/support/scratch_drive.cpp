#include "scratch_drive.h"

#include <tlhelp32.h>

#include "input_script.h"
#include "torlek_error.h"
#include "win32_util.h"

namespace torlek::test {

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

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.valid()) << ToUtf8(path);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring BesideThisProgram(const std::wstring& name) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    path.erase(path.find_last_of(L'\\') + 1);
    return path + name;
}

std::string FixtureBytes(const std::wstring& name) { return ReadBytes(BesideThisProgram(L"fixtures\\" + name)); }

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
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, exeName.c_str()) == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

bool WaitForProcessesToEnd(const std::vector<DWORD>& ids, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (const DWORD id : ids) {
        UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
        if (!process.valid()) continue;  // already gone
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs || WaitForSingleObject(process.get(), timeoutMs - elapsed) != WAIT_OBJECT_0) {
            return false;
        }
    }
    return true;
}

void WorkFolderTest::SetUp() {
    wchar_t flag[8];
    ASSERT_TRUE(GetEnvironmentVariableW(L"TORLEK_TEST_SCRATCH_DRIVE", flag, 8) && flag[0] == L'1')
        << "These tests write to D:\\. Run them through the test command, which points D: at a scratch folder.";
    RemoveWorkFolder();
    ASSERT_TRUE(CreateDirectoryW(std::wstring(ScriptFolder).c_str(), nullptr));
}

}  // namespace torlek::test
