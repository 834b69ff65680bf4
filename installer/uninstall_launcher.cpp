// uninstall.exe in TORLEK's folder: what the system's list of programs and
// an administrator start to uninstall TORLEK. It runs the set-up's
// uninstaller beside it from a copy in a folder of its own in the temporary
// folder, so that the uninstaller can remove TORLEK's folder, and waits for
// it: its exit code is the uninstaller's (0 uninstalled, 1 cancelled on its
// first page, 2 nothing changed). Its arguments, /S among them, go to the
// uninstaller as they are. The uninstaller moves this program's file, still
// running, out of TORLEK's folder.
//
// TORLEK_UNINSTALL_WORKER_NAME names the uninstaller (installer/CMakeLists.txt).

#include <windows.h>

#include <string>

#include "owned_handle.h"

namespace {

using torlek::UniqueHandle;

constexpr const wchar_t* WorkerName = TORLEK_UNINSTALL_WORKER_NAME;
// The uninstaller's own exit code for "nothing changed".
constexpr DWORD NothingChanged = 2;
constexpr const wchar_t* Caption = L"TORLEK 卸载";

// The command line after the program's own name, as it was given.
std::wstring Arguments() {
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

bool Silent(const std::wstring& arguments) {
    const std::wstring padded = L" " + arguments + L" ";
    return padded.find(L" /S ") != std::wstring::npos;
}

// A new folder in the temporary folder, for the uninstaller's copy.
std::wstring NewTemporaryFolder() {
    wchar_t temporary[MAX_PATH] = {};
    wchar_t name[MAX_PATH] = {};
    if (!GetTempPathW(MAX_PATH, temporary) || !GetTempFileNameW(temporary, L"tlk", 0, name)) return L"";
    // The name's file is made to reserve the name: the folder takes its place.
    DeleteFileW(name);
    return CreateDirectoryW(name, nullptr) ? name : L"";
}

DWORD Refuse(const std::wstring& arguments, const std::wstring& worker, DWORD error) {
    if (!Silent(arguments)) {
        wchar_t code[16] = {};
        wsprintfW(code, L"%lu", error);
        const std::wstring text = L"无法启动卸载程序：\r\n" + worker + L"\r\n（错误 " + code +
                                  L"）\r\n\r\n卸载没有进行，什么也没有改变。请重新运行 TORLEK 的安装程序，然后再卸载。";
        MessageBoxW(nullptr, text.c_str(), Caption, MB_OK | MB_ICONSTOP);
    }
    return NothingChanged;
}

DWORD RunWorker() {
    const std::wstring arguments = Arguments();
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, length);
    folder.erase(folder.find_last_of(L'\\'));
    const std::wstring worker = folder + L"\\" + WorkerName;

    const std::wstring copyFolder = NewTemporaryFolder();
    if (copyFolder.empty()) return Refuse(arguments, worker, GetLastError());
    const std::wstring copy = copyFolder + L"\\" + WorkerName;
    DWORD status = NothingChanged;
    if (!CopyFileW(worker.c_str(), copy.c_str(), FALSE)) {
        status = Refuse(arguments, worker, GetLastError());
    } else {
        // _?= last: the uninstaller takes it as the folder it removes, and runs
        // where it is rather than from a copy of its own.
        std::wstring commandLine = L"\"" + copy + L"\" " + arguments + L" _?=" + folder;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // Started in the copy's folder: nothing keeps TORLEK's folder busy.
        if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, copyFolder.c_str(),
                            &startup, &process)) {
            status = Refuse(arguments, worker, GetLastError());
        } else {
            const UniqueHandle running(process.hProcess);
            CloseHandle(process.hThread);
            WaitForSingleObject(running.get(), INFINITE);
            if (!GetExitCodeProcess(running.get(), &status)) status = NothingChanged;
        }
        DeleteFileW(copy.c_str());
    }
    RemoveDirectoryW(copyFolder.c_str());
    return status;
}

}  // namespace

int wmain() { return static_cast<int>(RunWorker()); }
