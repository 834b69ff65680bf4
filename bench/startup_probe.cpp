// Starts each program given on the command line in turn, round after round,
// and measures the time from process creation to its window captioned TORLEK
// being shown, and the process's peak memory once it is up. For TORLEK.exe it
// also times builds: from the click on the build button to the return of the
// click, which comes once the solver process has been created.
//
// startup_probe ROUNDS BUILDS PROGRAM...   (BUILDS > 0 times builds in the first program)

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <tlhelp32.h>
#include <vector>

#include "fixed_paths.h"
#include "form_layout.h"
#include "owned_handle.h"

namespace {

using torlek::UniqueHandle;

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Search {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t caption[16] = L"";
    if (owner == search->processId && IsWindowVisible(window) && GetWindowTextW(window, caption, 16) &&
        wcscmp(caption, torlek::FormCaption) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND ShownWindow(DWORD processId) {
    Search search = {processId, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool SolverRunning() {
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    bool running = false;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more && !running;
         more = Process32NextW(snapshot.get(), &entry)) {
        running = _wcsicmp(entry.szExeFile, torlek::fixed_paths::SolverName) == 0;
    }
    return running;
}

struct Sample {
    double startMs = 0;
    double peakWorkingSetMiB = 0;
    double peakPrivateMiB = 0;
    std::vector<double> buildMs;
};

bool Measure(const std::wstring& program, int builds, Sample& sample) {
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER start, shown;
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fwprintf(stderr, L"cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
        return false;
    }
    const UniqueHandle started(process.hProcess);
    const UniqueHandle thread(process.hThread);
    HWND window = nullptr;
    while (!(window = ShownWindow(process.dwProcessId))) {
        if (WaitForSingleObject(started.get(), 0) == WAIT_OBJECT_0) break;
        SwitchToThread();
    }
    QueryPerformanceCounter(&shown);
    sample.startMs = Milliseconds(start, shown);
    WaitForInputIdle(started.get(), 10000);

    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(started.get(), &memory, sizeof memory);
    sample.peakWorkingSetMiB = static_cast<double>(memory.PeakWorkingSetSize) / (1024.0 * 1024.0);
    sample.peakPrivateMiB = static_cast<double>(memory.PeakPagefileUsage) / (1024.0 * 1024.0);

    const HWND button = window ? GetDlgItem(window, torlek::Command1Id) : nullptr;
    for (int i = 0; i < builds && button; ++i) {
        LARGE_INTEGER click, done;
        QueryPerformanceCounter(&click);
        SendMessageW(button, BM_CLICK, 0, 0);
        QueryPerformanceCounter(&done);
        sample.buildMs.push_back(Milliseconds(click, done));
        while (SolverRunning()) Sleep(5);  // one solver at a time, so they do not skew each other
    }

    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(started.get(), 10000) != WAIT_OBJECT_0) TerminateProcess(started.get(), 1);
    return window != nullptr;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::wstring BaseName(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fwprintf(stderr, L"usage: startup_probe ROUNDS BUILDS PROGRAM...\n");
        return 2;
    }
    const int rounds = _wtoi(argv[1]);
    const int builds = _wtoi(argv[2]);
    const std::vector<std::wstring> programs(argv + 3, argv + argc);
    std::vector<std::vector<Sample>> samples(programs.size());

    // One untimed start of each, so that every program meets warm caches.
    for (const std::wstring& program : programs) {
        Sample ignored;
        if (!Measure(program, 0, ignored)) return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order, so that no program always follows the same one.
        for (size_t k = 0; k < programs.size(); ++k) {
            const size_t i = round % 2 ? programs.size() - 1 - k : k;
            Sample sample;
            if (!Measure(programs[i], i == 0 ? builds : 0, sample)) return 1;
            samples[i].push_back(sample);
        }
    }

    std::wprintf(L"%-22ls %14ls %18ls %18ls\n", L"program", L"start ms", L"peak working MiB", L"peak private MiB");
    std::vector<double> starts, sets, privates;
    for (size_t i = 0; i < programs.size(); ++i) {
        std::vector<double> start, set, priv;
        for (const Sample& s : samples[i]) {
            start.push_back(s.startMs);
            set.push_back(s.peakWorkingSetMiB);
            priv.push_back(s.peakPrivateMiB);
        }
        starts.push_back(Median(start));
        sets.push_back(Median(set));
        privates.push_back(Median(priv));
        std::wprintf(L"%-22ls %14.1f %18.2f %18.2f\n", BaseName(programs[i]).c_str(), starts[i], sets[i], privates[i]);
    }
    if (programs.size() >= 2) {
        const size_t floor = programs.size() - 1;  // the last program given is the floor
        std::wprintf(L"\n%ls against %ls: start-up %.3f x, peak working set %.3f x, peak private %.3f x\n",
                     BaseName(programs[0]).c_str(), BaseName(programs[floor]).c_str(), starts[0] / starts[floor],
                     sets[0] / sets[floor], privates[0] / privates[floor]);
    }
    std::vector<double> buildTimes;
    for (const Sample& s : samples[0]) buildTimes.insert(buildTimes.end(), s.buildMs.begin(), s.buildMs.end());
    if (!buildTimes.empty()) {
        std::wprintf(L"build, click to solver created: median %.2f ms over %zu builds\n", Median(buildTimes),
                     buildTimes.size());
    }
    std::wprintf(L"(%d rounds, medians)\n", rounds);
    return 0;
}
