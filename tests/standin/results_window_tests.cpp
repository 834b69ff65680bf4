// The stand-in's results window, with the stand-in started as TORLEK starts
// it: its texts and the listing's figures, its buttons, Esc, the minimised
// start, and a newer run closing it.

#include <gtest/gtest.h>

#include <cstdio>

#include "code_page.h"
#include "input_script.h"
#include "owned_handle.h"
#include "results_window_names.h"
#include "scratch_drive.h"
#include "solver_launch.h"

namespace torlek {
namespace {

constexpr DWORD PollMs = 20;
const std::wstring OpenLog = L"D:\\standin-open-log.txt";

// A script the stand-in refuses at line 7: a width typed "1,5".
const std::string RefusedScript =
    "finish\r\n/clear\r\n/prep7\r\net,1,182\r\nmp,ex,1,210000000000\r\nmp,nuxy,1,0.3\r\nblc5,0,0,1,5,1\r\n"
    "lesize,all,0.1\r\nmshape,0\r\nmshkey,1\r\namesh,all\r\ndl,1,,all,\r\nsfl,3,pres,-10000000\r\nfinish\r\n"
    "/solu\r\nsolve\r\nsave\r\n";

std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

bool Holds(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// The number after `label` in the listing.
double ListingValue(const std::string& listing, const std::string& label) {
    const size_t at = listing.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    double value = 0;
    if (at != std::string::npos) EXPECT_EQ(std::sscanf(listing.c_str() + at + label.size(), "%lf", &value), 1);
    return value;
}

std::wstring FourFigures(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return FromUtf8(text);
}

class ResultsWindowTest : public test::WorkFolderTest {
  protected:
    void SetUp() override {
        test::WorkFolderTest::SetUp();
        before_ = test::ProcessesNamed(test::StandInName);
        DeleteFileW(OpenLog.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(standin::OpenLogVariable, nullptr);
        EXPECT_TRUE(test::WaitForProcessesToEnd(Started(), test::StandInTimeoutMs));
    }
    std::vector<DWORD> Started() const { return test::NewIds(before_, test::ProcessesNamed(test::StandInName)); }

    // Starts the stand-in as TORLEK does (TORLEK has no console, so the
    // stand-in gets one of its own: here a new one is asked for) and returns
    // its results window, or null.
    static HWND LaunchAndWaitForWindow(DWORD& id) {
        std::wstring commandLine = SolverCommandLine();
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWMINIMIZED;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(std::wstring(SolverProgram).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                            CREATE_NEW_CONSOLE, nullptr, std::wstring(ScriptFolder).c_str(), &startup, &info)) {
            ADD_FAILURE() << "the stand-in did not start";
            return nullptr;
        }
        const UniqueHandle process(info.hProcess);
        CloseHandle(info.hThread);
        id = info.dwProcessId;
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < test::StandInTimeoutMs) {
            // Found once shown: made and filled.
            const std::vector<HWND> windows = test::ResultsWindowsOf(id);
            if (!windows.empty() && IsWindowVisible(windows.front())) return windows.front();
            if (WaitForSingleObject(process.get(), PollMs) == WAIT_OBJECT_0) break;
        }
        return nullptr;
    }

    std::vector<DWORD> before_;
};

TEST_F(ResultsWindowTest, AGoodRunShowsTheListingsFiguresMinimisedAndLetsGoOfTheFolder) {
    WriteInputScript(DefaultParameters());
    DWORD id = 0;
    const HWND window = LaunchAndWaitForWindow(id);
    ASSERT_NE(window, nullptr) << "no results window";
    const std::string listing = test::ReadBytes(test::ListingPath());
    EXPECT_NE(listing.find("Run completed"), std::string::npos);
    EXPECT_TRUE(IsIconic(window)) << "not shown in the minimised mode TORLEK starts it in";
    EXPECT_TRUE(Holds(TextOf(window), L"TORLEK 结果：成功，用时 ")) << ToUtf8(TextOf(window));
    EXPECT_FALSE(test::Exists(std::wstring(ScriptFolder) + L"\\file.lock")) << "the shown window holds the folder";
    const std::wstring text = TextOf(GetDlgItem(window, standin::TextId));
    EXPECT_TRUE(Holds(text, L"单元：PLANE182（单元类型号 182），100 个单元，121 个节点")) << ToUtf8(text);
    EXPECT_TRUE(Holds(text, L"最大位移：" + FourFigures(ListingValue(listing, "Largest displacement:")) + L" m"));
    EXPECT_TRUE(
        Holds(text, L"最大 von Mises 应力：" + FourFigures(ListingValue(listing, "Largest SEQV:") / 1e6) + L" MPa"))
        << ToUtf8(text);
    EXPECT_TRUE(Holds(text, L"能量误差 SEPC："));
    EXPECT_TRUE(Holds(text, L"（估算）"));
    // Every control is reached by Tab.
    for (const int control : {standin::TextId, standin::OpenFolderId, standin::OpenPictureId, standin::OpenListingId,
                              static_cast<int>(IDCANCEL)}) {
        const HWND child = GetDlgItem(window, control);
        ASSERT_NE(child, nullptr) << control;
        EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) << control;
    }
}

TEST_F(ResultsWindowTest, EachButtonOpensItsFileAndCloseEndsTheRun) {
    SetEnvironmentVariableW(standin::OpenLogVariable, OpenLog.c_str());
    WriteInputScript(DefaultParameters());
    DWORD id = 0;
    const HWND window = LaunchAndWaitForWindow(id);
    ASSERT_NE(window, nullptr);
    for (const int button : {standin::OpenFolderId, standin::OpenPictureId, standin::OpenListingId})
        SendMessageW(GetDlgItem(window, button), BM_CLICK, 0, 0);
    const std::string folder = ToCodePage(ScriptFolder, CP_UTF8);
    EXPECT_EQ(test::ReadBytes(OpenLog), "open " + folder + "\r\nopen " + folder + "\\file.svg\r\nopen " +
                                            ToCodePage(test::ListingPath(), CP_UTF8) + "\r\n");
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SendMessageW(GetDlgItem(window, IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_EQ(WaitForSingleObject(process.get(), test::StandInTimeoutMs), WAIT_OBJECT_0) << "关闭 did not close it";
}

TEST_F(ResultsWindowTest, AFailedRunNamesTheFieldStaysUntilEscAndANewerRunClosesIt) {
    test::WriteBytes(ScriptPath, RefusedScript);
    DWORD failedId = 0;
    const HWND failed = LaunchAndWaitForWindow(failedId);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(TextOf(failed), L"TORLEK 结果：失败");
    const std::wstring text = TextOf(GetDlgItem(failed, standin::TextId));
    EXPECT_TRUE(Holds(text, L"脚本第 7 行“blc5,0,0,1,5,1”出错。")) << ToUtf8(text);
    EXPECT_TRUE(Holds(text, L"“矩形的宽”")) << ToUtf8(text);
    EXPECT_TRUE(Holds(text, L"depth \"1\" is not supported")) << ToUtf8(text);
    UniqueHandle failedProcess(OpenProcess(SYNCHRONIZE, FALSE, failedId));
    EXPECT_EQ(WaitForSingleObject(failedProcess.get(), 3000), static_cast<DWORD>(WAIT_TIMEOUT)) << "closed at once";

    // A newer run in the folder closes the older run's window.
    WriteInputScript(DefaultParameters());
    DWORD goodId = 0;
    const HWND good = LaunchAndWaitForWindow(goodId);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(WaitForSingleObject(failedProcess.get(), test::StandInTimeoutMs), WAIT_OBJECT_0)
        << "the newer run left the older run's window open";
    EXPECT_FALSE(IsWindow(failed));

    // Esc closes it.
    UniqueHandle goodProcess(OpenProcess(SYNCHRONIZE, FALSE, goodId));
    PostMessageW(GetDlgItem(good, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(WaitForSingleObject(goodProcess.get(), test::StandInTimeoutMs), WAIT_OBJECT_0) << "Esc did not close it";
}

}  // namespace
}  // namespace torlek
