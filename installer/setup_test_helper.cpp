// For the set-up's tests under Wine:
//
// torlek_setup_test_helper hold PROGRAM FLAG_FILE
//   starts PROGRAM (suspended when PROGRAM is not TORLEK.exe: its file is held
//   all the same), writes FLAG_FILE.held once it runs, and ends it when
//   FLAG_FILE appears.
// torlek_setup_test_helper answer TEXT BUTTON_ID
//   waits for a message box whose text holds TEXT, prints its text and its
//   buttons' texts (UTF-8, one a line), presses the button BUTTON_ID and waits
//   for the message box to close.
// torlek_setup_test_helper press TITLE BUTTON_ID [ITEM]
//   waits for a window whose title holds TITLE, points the mouse at the
//   ITEM-th line (from 0) of its tree of components when ITEM is given, and
//   presses its button BUTTON_ID (none when 0): for the pages' screenshots.
// torlek_setup_test_helper next TITLE
//   waits for a window whose title holds TITLE and for its next button to be
//   enabled, presses it, and waits for the next page or for the window to
//   close.
// torlek_setup_test_helper folder IMAGE_NAME
//   waits for a process whose program file is named IMAGE_NAME and prints
//   its current folder (UTF-8), with no "\" at its end.
// torlek_setup_test_helper shortcut LNK
//   prints the shortcut's target and its start folder, one a line (UTF-8).
// Each exits 0 when it did what it says.

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <string>

#include "code_page.h"
#include "owned_handle.h"

namespace {

using torlek::UniqueHandle;

constexpr DWORD WaitMs = 60000;
constexpr DWORD PollMs = 50;
// A message box's text is the static control with this id.
constexpr int MessageTextId = 0xFFFF;
// The set-up's next (and finish) button.
constexpr int NextButtonId = IDOK;

void PrintLine(const std::wstring& text) {
    std::string bytes = torlek::ToCodePage(text, CP_UTF8);
    bytes += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring WindowText(HWND window) {
    wchar_t text[2048] = {};
    GetWindowTextW(window, text, 2048);
    return text;
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

int Hold(const std::wstring& program, const std::wstring& flag) {
    std::wstring commandLine = L"\"" + program + L"\"";
    const bool isTorlek = program.size() >= 10 && _wcsicmp(program.c_str() + program.size() - 10, L"TORLEK.exe") == 0;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, isTorlek ? 0 : CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
        std::fwprintf(stderr, L"cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
        return 1;
    }
    const UniqueHandle running(process.hProcess);
    const UniqueHandle thread(process.hThread);
    if (isTorlek) WaitForInputIdle(running.get(), WaitMs);
    const std::wstring held = flag + L".held";
    // Made and closed at once: the test only looks for the file.
    CloseHandle(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    while (!Exists(flag.c_str())) {
        if (WaitForSingleObject(running.get(), PollMs) == WAIT_OBJECT_0) break;
    }
    TerminateProcess(running.get(), 0);
    WaitForSingleObject(running.get(), WaitMs);
    return 0;
}

struct Search {
    std::wstring text;
    HWND found = nullptr;
};

BOOL CALLBACK FindMessageBox(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (!IsWindowVisible(window) || wcscmp(className, L"#32770") != 0) return TRUE;
    const HWND message = GetDlgItem(window, MessageTextId);
    if (message && WindowText(message).find(search->text) != std::wstring::npos) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK PrintButton(HWND child, LPARAM) {
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    if (_wcsicmp(className, L"Button") == 0) PrintLine(WindowText(child));
    return TRUE;
}

int Answer(const std::wstring& text, int buttonId) {
    Search search;
    search.text = text;
    for (DWORD waited = 0; waited < WaitMs && !search.found; waited += PollMs) {
        EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(PollMs);
    }
    if (!search.found) {
        std::fwprintf(stderr, L"no message box holding the text came up\n");
        return 1;
    }
    PrintLine(WindowText(GetDlgItem(search.found, MessageTextId)));
    EnumChildWindows(search.found, PrintButton, 0);
    const HWND button = GetDlgItem(search.found, buttonId);
    if (!button) {
        std::fwprintf(stderr, L"the message box has no button %d\n", buttonId);
        return 1;
    }
    PostMessageW(button, BM_CLICK, 0, 0);
    // Gone before a second answer looks for the next one.
    for (DWORD waited = 0; waited < WaitMs && IsWindow(search.found); waited += PollMs) Sleep(PollMs);
    return IsWindow(search.found) ? 1 : 0;
}

struct TitleSearch {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK FindTitled(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<TitleSearch*>(parameter);
    if (IsWindowVisible(window) && WindowText(window).find(search->title) != std::wstring::npos) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindTree(HWND child, LPARAM parameter) {
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    if (IsWindowVisible(child) && wcscmp(className, L"SysTreeView32") == 0) {
        *reinterpret_cast<HWND*>(parameter) = child;
        return FALSE;
    }
    return TRUE;
}

int Press(const std::wstring& title, int buttonId, int item) {
    TitleSearch search;
    search.title = title;
    for (DWORD waited = 0; waited < WaitMs && !search.found; waited += PollMs) {
        EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(PollMs);
    }
    if (!search.found) return 1;
    if (item >= 0) {
        HWND tree = nullptr;
        EnumChildWindows(search.found, FindTree, reinterpret_cast<LPARAM>(&tree));
        if (!tree) return 1;
        RECT area = {};
        GetWindowRect(tree, &area);
        const int height = static_cast<int>(SendMessageW(tree, TVM_GETITEMHEIGHT, 0, 0));
        SetCursorPos(area.left + 60, area.top + 2 + height * item + height / 2);
        POINT point = {60, 2 + height * item + height / 2};
        PostMessageW(tree, WM_MOUSEMOVE, 0, MAKELPARAM(point.x, point.y));
    }
    if (buttonId != 0) {
        const HWND button = GetDlgItem(search.found, buttonId);
        if (!button) return 1;
        PostMessageW(button, BM_CLICK, 0, 0);
    }
    return 0;
}

HWND WaitForTitled(const std::wstring& title) {
    TitleSearch search;
    search.title = title;
    for (DWORD waited = 0; waited < WaitMs && !search.found; waited += PollMs) {
        EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(PollMs);
    }
    return search.found;
}

// The set-up's window shows each page as a dialog of its own inside it.
HWND PageOf(HWND window) { return FindWindowExW(window, nullptr, L"#32770", nullptr); }

int Next(const std::wstring& title) {
    const HWND window = WaitForTitled(title);
    const HWND button = window ? GetDlgItem(window, NextButtonId) : nullptr;
    if (!button) {
        std::fwprintf(stderr, L"no window with a next button came up\n");
        return 1;
    }
    DWORD waited = 0;
    for (; waited < WaitMs && IsWindow(button) && !IsWindowEnabled(button); waited += PollMs) Sleep(PollMs);
    if (!IsWindow(button) || !IsWindowEnabled(button)) {
        std::fwprintf(stderr, L"the next button stayed disabled\n");
        return 1;
    }
    const HWND page = PageOf(window);
    PostMessageW(button, BM_CLICK, 0, 0);
    for (waited = 0; waited < WaitMs && IsWindow(window) && PageOf(window) == page; waited += PollMs) Sleep(PollMs);
    return !IsWindow(window) || PageOf(window) != page ? 0 : 1;
}

// The start of RTL_USER_PROCESS_PARAMETERS, as Windows lays it out (winternl.h
// names none of it): up to the current folder.
struct ProcessParametersStart {
    ULONG maximumLength, length, flags, debugFlags;
    HANDLE console;
    ULONG consoleFlags;
    HANDLE input, output, error;
    UNICODE_STRING currentFolder;
};

DWORD WaitForProcess(const std::wstring& imageName) {
    for (DWORD waited = 0; waited < WaitMs; waited += PollMs) {
        const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
            if (_wcsicmp(entry.szExeFile, imageName.c_str()) == 0) return entry.th32ProcessID;
        }
        Sleep(PollMs);
    }
    return 0;
}

// Another process's current folder, read from its process parameters (a
// process of this one's width).
int CurrentFolder(const std::wstring& imageName) {
    const DWORD id = WaitForProcess(imageName);
    const UniqueHandle process(id ? OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id) : nullptr);
    using QueryInformation = NTSTATUS(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic = {};
    PEB peb = {};
    ProcessParametersStart parameters = {};
    if (!process.valid() || !query ||
        query(process.get(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
        !ReadProcessMemory(process.get(), basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process.get(), peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
        std::fwprintf(stderr, L"cannot read the process parameters of %ls\n", imageName.c_str());
        return 1;
    }
    std::wstring folder(parameters.currentFolder.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process.get(), parameters.currentFolder.Buffer, folder.data(),
                           parameters.currentFolder.Length, nullptr)) {
        return 1;
    }
    if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    PrintLine(folder);
    return 0;
}

int Shortcut(const std::wstring& path) {
    if (FAILED(CoInitialize(nullptr))) return 1;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    int status = 1;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
        wchar_t target[MAX_PATH] = {};
        wchar_t folder[MAX_PATH] = {};
        if (SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
            SUCCEEDED(link->GetWorkingDirectory(folder, MAX_PATH))) {
            PrintLine(target);
            PrintLine(folder);
            status = 0;
        }
    }
    if (file) file->Release();
    if (link) link->Release();
    CoUninitialize();
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"hold" && argc == 4) return Hold(argv[2], argv[3]);
    if (command == L"answer" && argc == 4) return Answer(argv[2], _wtoi(argv[3]));
    if (command == L"press" && (argc == 4 || argc == 5))
        return Press(argv[2], _wtoi(argv[3]), argc == 5 ? _wtoi(argv[4]) : -1);
    if (command == L"next" && argc == 3) return Next(argv[2]);
    if (command == L"folder" && argc == 3) return CurrentFolder(argv[2]);
    if (command == L"shortcut" && argc == 3) return Shortcut(argv[2]);
    std::fwprintf(stderr,
                  L"usage: torlek_setup_test_helper hold PROGRAM FLAG_FILE | answer TEXT BUTTON_ID |"
                  L" press TITLE BUTTON_ID [ITEM] | next TITLE | folder IMAGE_NAME | shortcut LNK\n");
    return 2;
}
