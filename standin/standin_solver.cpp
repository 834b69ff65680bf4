// A stand-in for the finite-element solver on machines that lack it. It takes
// the solver's batch arguments, reads the input by its bare name from its
// working directory and runs it with the reference solver: the listing
// records how the stand-in was started, echoes the input, numbered, and
// reports the solution; the result files land beside the listing.
//
// It reads the whole script and closes it before anything else, so that a
// build during the run can replace it. One run at a time in a folder, the
// newest winning: a run holds file.lock in the work folder (deleted when it
// ends, however it ends); a run that finds it held asks the older one to
// stop (a named event the older one looks at between stages and
// iterations) and waits for it to go. The console shows the steps and the
// outcome in Chinese, the stage in its title. A run whose console is its own
// (as TORLEK starts it) ends with a results window; a run started from a
// console or a script ends at once.
//
// For tests only: when TORLEK_STANDIN_HOLD_UNTIL names a file, the stand-in
// waits until that file exists before it writes anything, so a test can see
// it still running. When TORLEK_STANDIN_HOLD_IN_SOLVE names a file, it waits
// at the solve's first iteration until that file exists or a newer run asks
// it to stop, so a test can see a run in the middle of its solve.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "code_page.h"
#include "console.h"
#include "file_replace.h"
#include "owned_handle.h"
#include "processor_check.h"
#include "results_text.h"
#include "results_window.h"
#include "run/exit_code.h"
#include "run/solver_run.h"

namespace {

using namespace torlek::solver;

constexpr DWORD HoldPollMs = 20;
constexpr DWORD HoldLimitMs = 120000;
// How long a run waits for an older one in the folder to stop.
constexpr DWORD StopWaitLimitMs = 60000;
constexpr DWORD StopPollMs = 50;
// A result file another program holds for a moment: retry that long.
constexpr int ReplaceAttempts = 10;
constexpr DWORD ReplaceRetryMs = 50;
constexpr wchar_t LockName[] = L"file.lock";
constexpr wchar_t TitlePrefix[] = L"TORLEK 求解器：";

struct Options {
    std::wstring product;
    std::wstring input;
    std::wstring output;
};

using torlek::FromUtf8;
using torlek::ToCodePage;

// The script's text (a failed command, a cause that quotes it) in the
// system code page's bytes, as the script holds it.
std::wstring FromScript(const std::string& bytes) { return torlek::FromCodePage(bytes, CP_ACP); }

// The script's bytes that are not UTF-8 as UTF-8, for the result files.
std::string ScriptToUtf8(const std::string& bytes) { return ToCodePage(FromScript(bytes), CP_UTF8); }

// The console's lines: WriteConsoleW to a console, the system code page
// where the output is redirected.
void Say(const std::wstring& text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    const std::wstring line = text + L"\r\n";
    DWORD written = 0;
    if (torlek::IsConsole(out)) {
        WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    } else {
        const std::string bytes = ToCodePage(line);
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
}

void Title(const std::wstring& stage) { SetConsoleTitleW((TitlePrefix + stage).c_str()); }

// The run's hold on its folder: file.lock, open with no sharing and deleted
// when closed, so a run that dies lets go of it with its handles.
class FolderLock {
  public:
    bool TryTake(const std::wstring& path) {
        handle_.reset(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!handle_.valid()) return false;
        const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
        DWORD written = 0;
        WriteFile(handle_.get(), pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
        return true;
    }
    // Lets go of the folder: a run whose results window is open must not
    // hold up the next run.
    void Release() { handle_.reset(); }

  private:
    torlek::UniqueHandle handle_;
};

// At the end of a run whose console is its own: the results window, once
// the run has let go of its folder. Where it cannot be shown, the console
// has said the same.
void ShowResultsIfOwnConsole(FolderLock& lock, torlek::standin::ResultsContent content) {
    if (!torlek::ConsoleIsItsOwn()) return;
    lock.Release();
    try {
        torlek::standin::ShowResultsWindow(content);
    } catch (const std::exception& error) {
        Say(L"无法显示结果窗口：" + FromUtf8(error.what()) + L"。");
    }
}

// The event by which a newer run in `folder` asks the running one to stop.
HANDLE StopEvent(const std::wstring& folder) {
    // The folder in one case, with no backslash (the namespace's separator).
    std::wstring key = folder;
    CharLowerW(key.data());
    for (wchar_t& c : key)
        if (c == L'\\') c = L'/';
    return CreateEventW(nullptr, TRUE, FALSE, (L"Local\\TORLEK-standin-stop-" + key).c_str());
}

bool ReplaceWithRetries(const std::filesystem::path& from, const std::filesystem::path& to) {
    return torlek::ReplaceFileWithRetries(from.c_str(), to.c_str(), ReplaceAttempts, ReplaceRetryMs) == ERROR_SUCCESS;
}

std::wstring Seconds(DWORD milliseconds) {
    const DWORD tenths = (milliseconds + 50) / 100;
    return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10);
}

// For tests: the hold at the solve's first iteration.
void HoldInSolve(const std::function<bool()>& stopRequested) {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"TORLEK_STANDIN_HOLD_IN_SOLVE", path, MAX_PATH)) return;
    for (DWORD waited = 0; waited < HoldLimitMs; waited += HoldPollMs) {
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES || stopRequested()) return;
        Sleep(HoldPollMs);
    }
}

// The console's and the title's account of each stage.
class ConsoleAccount {
  public:
    explicit ConsoleAccount(const std::wstring& folder) : folder_(folder) {}

    void operator()(const stage::ScriptRead& read) const {
        Title(L"脚本已读入");
        Say(L"已读入脚本：" + std::to_wstring(read.lines) + L" 行。");
    }
    void operator()(const stage::Meshed& meshed) const {
        Title(L"网格已划分");
        Say(L"已划分网格：" + std::to_wstring(meshed.nodes) + L" 个节点，" + std::to_wstring(meshed.elements) +
            L" 个单元。开始求解……");
    }
    void operator()(const stage::Iteration& step) const {
        Title(L"求解中，第 " + std::to_wstring(step.iteration) + L" 次迭代");
        if (step.iteration % 10 == 0) Say(L"求解中，第 " + std::to_wstring(step.iteration) + L" 次迭代……");
    }
    void operator()(const stage::Solved& solved) const {
        Title(L"已求解，已算出应力");
        Say(L"已求解（" + FromUtf8(solved.method) + L"），已算出应力和能量误差。");
    }
    void operator()(const stage::FileWritten& written) const {
        Title(L"已写入 " + FromUtf8(written.file));
        Say(L"已写入 " + folder_ + L"\\" + FromUtf8(written.file) + L"。");
    }
    void operator()(const stage::FileBeside& beside) const {
        Say(L"另一个程序正打开着 " + FromUtf8(beside.held) + L"，无法替换它：新的结果在它旁边，名为 " +
            FromUtf8(beside.placed) + L"。");
    }
    void operator()(const stage::EarlierSetAside& earlier) const {
        const std::wstring file = FromUtf8(earlier.file);
        switch (earlier.what.outcome) {
            case EarlierResult::MovedAside:
                Say(file + L" 是以前一次运行的结果，已移到 " + FromUtf8(earlier.what.name) + L"。");
                break;
            case EarlierResult::Removed:
                Say(file + L" 是以前一次运行的结果：另一个程序正打开着它，无法移开，已删除。");
                break;
            case EarlierResult::Kept:
                Say(file + L" 是以前一次运行的结果，不是这次的：另一个程序正打开着它，无法移开。");
                break;
            case EarlierResult::None:
                break;
        }
    }
    void operator()(const stage::Stopped&) const {
        Title(L"已停止");
        Say(L"已停止：同一文件夹里开始了新的一次运行（脚本已被替换），这次运行不再写任何文件。");
    }
    // The outcome is told once the run has ended, with its time.
    void operator()(const stage::Succeeded&) const {}
    void operator()(const stage::Failed&) const {}

  private:
    std::wstring folder_;
};

bool ParseArguments(int argc, wchar_t** argv, Options& options, std::wstring& problem) {
    bool batch = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        auto value = [&](std::wstring& target) {
            if (i + 1 >= argc) {
                problem = L"option " + argument + L" needs a value";
                return false;
            }
            target = argv[++i];
            return true;
        };
        if (argument == L"-b") {
            batch = true;
        } else if (argument == L"-p") {
            if (!value(options.product)) return false;
        } else if (argument == L"-i") {
            if (!value(options.input)) return false;
        } else if (argument == L"-o") {
            if (!value(options.output)) return false;
        } else {
            problem = L"unknown argument \"" + argument + L"\"";
            return false;
        }
    }
    if (!batch)
        problem = L"only batch mode (-b) is supported";
    else if (options.product != L"ansys")
        problem = L"product must be given as -p ansys";
    else if (options.input.empty())
        problem = L"no input file (-i NAME)";
    else if (options.output.empty())
        problem = L"no output file (-o NAME)";
    return problem.empty();
}

void WaitForRelease() {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"TORLEK_STANDIN_HOLD_UNTIL", path, MAX_PATH)) return;
    for (DWORD waited = 0; waited < HoldLimitMs; waited += HoldPollMs) {
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return;
        Sleep(HoldPollMs);
    }
}

std::string ShowModeText() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if (!(startup.dwFlags & STARTF_USESHOWWINDOW)) return "default (STARTF_USESHOWWINDOW not set)";
    static const char* const names[] = {"SW_HIDE",           "SW_SHOWNORMAL", "SW_SHOWMINIMIZED", "SW_SHOWMAXIMIZED",
                                        "SW_SHOWNOACTIVATE", "SW_SHOW",       "SW_MINIMIZE",      "SW_SHOWMINNOACTIVE",
                                        "SW_SHOWNA",         "SW_RESTORE",    "SW_SHOWDEFAULT",   "SW_FORCEMINIMIZE"};
    const WORD mode = startup.wShowWindow;
    std::ostringstream text;
    text << mode << " (" << (mode < std::size(names) ? names[mode] : "unknown") << ")";
    return text.str();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (!ProcessorRunsSse2()) {
        ReportNoSse2(argc, argv);
        return ExitStatus(ExitCode::NoSse2);
    }
    Options options;
    std::wstring problem;
    if (!ParseArguments(argc, argv, options, problem)) {
        std::fprintf(stderr, "ansys120 stand-in: %s\nusage: ansys120 -b -p ansys -i INPUT -o OUTPUT\n",
                     ToCodePage(problem).c_str());
        return ExitStatus(ExitCode::BadArguments);
    }

    // The script first, read whole and closed, before anything else.
    std::string script;
    const bool scriptRead = ReadWholeFile(options.input, script);
    const std::time_t started = std::time(nullptr);
    const DWORD startTicks = GetTickCount();

    WaitForRelease();

    wchar_t directory[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, directory);
    const std::wstring folder = directory;
    const std::wstring listingPath = folder + L"\\" + options.output;
    Title(L"开始");
    Say(L"TORLEK 求解器（替身）：运行 " + folder + L"\\" + options.input);

    // This run's results replace an older run's on the screen.
    torlek::standin::CloseResultsWindows(folder);
    std::vector<std::string> written;  // the result files the run put in place
    torlek::standin::RunFiles files{folder, listingPath, {}};
    const auto content = [&](bool succeeded, const std::wstring& seconds, std::wstring text,
                             std::shared_ptr<const RunSummary> summary) {
        const bool picture = std::find(written.begin(), written.end(), ResultSvgName) != written.end();
        return torlek::standin::ResultsContent{
            torlek::standin::ResultsTitle(succeeded, seconds),        std::move(text),   folder, listingPath,
            picture ? folder + L"\\" + FromUtf8(ResultSvgName) : L"", std::move(summary)};
    };

    FolderLock lock;
    const torlek::UniqueHandle stopEvent(StopEvent(folder));
    const HANDLE stop = stopEvent.get();  // null where the event could not be made
    if (!lock.TryTake(LockName)) {
        Title(L"等待前一次运行停止");
        Say(L"同一文件夹里前一次运行还没结束：已请它停止，正在等它退出……");
        bool taken = false;
        for (DWORD waited = 0; waited < StopWaitLimitMs && !taken; waited += StopPollMs) {
            if (stop) SetEvent(stop);
            Sleep(StopPollMs);
            taken = lock.TryTake(LockName);
        }
        if (!taken) {
            std::ofstream(std::filesystem::path(listingPath), std::ios::app)
                << " *** ERROR *** Another run in this folder holds " << ToCodePage(LockName)
                << " and did not stop within " << StopWaitLimitMs / 1000
                << " s of being asked to: this run did not start. Run the script again when it has ended.\n";
            Title(L"未能开始");
            const std::wstring what = L"同一文件夹里前一次运行在 " + std::to_wstring(StopWaitLimitMs / 1000) +
                                      L" 秒内没有停止，这次运行没有开始。请等它结束后再建模。";
            Say(L"运行失败：" + what);
            ShowResultsIfOwnConsole(lock, content(false, L"", torlek::standin::NotRunText(what, files), nullptr));
            return ExitStatus(ExitCode::FolderBusy);
        }
    }
    if (stop) ResetEvent(stop);

    RunOptions runOptions;
    runOptions.runName = NameOfRun(script, started);
    runOptions.listingHeading =
        "TORLEK stand-in solver: the reference solver runs the input.\n"
        "Command line: " +
        ToCodePage(GetCommandLineW()) +
        "\n"
        "Working directory: " +
        ToCodePage(directory) +
        "\n"
        "Show mode: " +
        ShowModeText() +
        "\n"
        "Input file: " +
        ToCodePage(options.input) +
        "\n"
        "Run: " +
        runOptions.runName.Text() + "\n";
    runOptions.toUtf8 = ScriptToUtf8;
    runOptions.stopRequested = [stop] { return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; };
    runOptions.replaceFile = ReplaceWithRetries;
    const ConsoleAccount account(folder);
    stage::Failed failure;
    std::shared_ptr<const RunSummary> summary;
    std::vector<stage::EarlierSetAside> earlier;
    runOptions.report = [&](const RunEvent& event) {
        std::visit(account, event);
        if (const auto* step = std::get_if<stage::Iteration>(&event); step && step->iteration == 1)
            HoldInSolve(runOptions.stopRequested);
        if (const auto* failed = std::get_if<stage::Failed>(&event)) failure = *failed;
        if (const auto* file = std::get_if<stage::FileWritten>(&event)) written.push_back(file->file);
        if (const auto* good = std::get_if<stage::Succeeded>(&event)) summary = good->summary;
        if (const auto* aside = std::get_if<stage::EarlierSetAside>(&event)) earlier.push_back(*aside);
    };
    RunStatus status;
    try {
        status = RunReadScript(scriptRead ? &script : nullptr, options.input, options.output, runOptions);
    } catch (const std::exception&) {
        std::fprintf(stderr, "ansys120 stand-in: cannot write %s\n", ToCodePage(options.output).c_str());
        Title(L"运行失败");
        const std::wstring what = L"无法写入清单 " + listingPath + L"。请确认文件夹可以写入。";
        Say(L"运行失败：" + what);
        ShowResultsIfOwnConsole(lock, content(false, L"", torlek::standin::NotRunText(what, files), nullptr));
        return ExitStatus(ExitCode::ListingNotWritten);
    }
    const std::wstring seconds = Seconds(GetTickCount() - startTicks);
    if (status == RunStatus::Succeeded) {
        Title(L"运行成功");
        Say(L"运行成功，用时 " + seconds + L" 秒。");
        Say(L"清单：" + listingPath);
        for (const std::string& file : written) {
            Say(L"结果：" + folder + L"\\" + FromUtf8(file));
            files.results.push_back(folder + L"\\" + FromUtf8(file));
        }
        ShowResultsIfOwnConsole(
            lock,
            content(true, seconds, torlek::standin::SuccessText(summary.get(), seconds, files, earlier), summary));
    } else if (status == RunStatus::Failed) {
        Title(L"运行失败");
        if (failure.line > 0)
            Say(L"运行失败（用时 " + seconds + L" 秒）：脚本第 " + std::to_wstring(failure.line) + L" 行“" +
                FromScript(failure.command) + L"”出错。");
        else
            Say(L"运行失败（用时 " + seconds + L" 秒）：无法读取脚本 " + folder + L"\\" + options.input + L"。");
        Say(L"原因（与清单中的英文相同）：" + FromScript(failure.cause));
        Say(L"清单：" + listingPath + L"。");
        ShowResultsIfOwnConsole(
            lock, content(false, seconds, torlek::standin::FailureText(failure, FromScript, seconds, files, earlier),
                          nullptr));
    }
    return ExitStatus(ExitCodeOf(status));
}
