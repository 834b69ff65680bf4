// TORLEK.exe worked as a user would: started as its own process, its window
// found by caption, keys pressed and buttons clicked through the system's
// input, what it wrote and started checked on the scratch D: drive.

#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "form_layout.h"
#include "input_script.h"
#include "owned_handle.h"
#include "run/exit_code.h"
#include "scratch_drive.h"
#include "system_error_text.h"
#include "torlek_error.h"

namespace torlek {
namespace {

constexpr DWORD StartTimeoutMs = 30000;
constexpr DWORD UiTimeoutMs = 30000;

// WM_GETTEXT rather than GetWindowText, which does not ask another
// process's controls for their text.
std::wstring TextOf(HWND window) {
    // The buffer needs one character more than the length for the terminator. WM_GETTEXT returns
    // the count without it, so the resize cuts the string to the text itself, and to an empty
    // string when there is none.
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(
        static_cast<size_t>(SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// Replaces the whole text in one message, without focus or keystrokes, so the form need not be in
// front.
void SetTextOf(HWND window, const wchar_t* text) {
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

// Polls `condition` until it holds or the time is up.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs = UiTimeoutMs) {
    // The unsigned difference stays right when the tick count wraps to 0: from 0xFFFFFFF0 to
    // 0x00000010 it gives 32 ms. The condition is tried before the clock is looked at, so it runs
    // at least once, and once more after the last sleep.
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

// Carries the question into the EnumWindows callback and the answer back out; found stays null
// when no window matches.
struct WindowSearch {
    DWORD processId;
    const wchar_t* className;  // null: any class
    const wchar_t* caption;
    HWND found;
};

// TRUE goes on to the next window, FALSE stops at the first match. The owner is checked before the
// text because TextOf sends messages and waits for the answer: an unrelated program that hangs
// would otherwise hold up the search.
BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
    if (search->className && ClassOf(window) != search->className) return TRUE;
    if (TextOf(window) != search->caption) return TRUE;
    search->found = window;
    return FALSE;
}

// The result of EnumWindows is not used, since it is also FALSE when the callback stops on a
// match; found alone tells whether there was one.
HWND FindTopLevel(DWORD processId, const wchar_t* className, const wchar_t* caption) {
    WindowSearch search = {processId, className, caption, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The input goes to whatever has the keyboard focus, so the form or its message box must be in
// front first. Press and release, with Shift around them if asked for, go in one SendInput call,
// which keeps other input from slipping in between.
void SendKey(WORD key, bool shift = false) {
    std::vector<INPUT> inputs;
    auto add = [&](WORD vk, DWORD flags) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    if (shift) add(VK_SHIFT, 0);
    add(key, 0);
    add(key, KEYEVENTF_KEYUP);
    if (shift) add(VK_SHIFT, KEYEVENTF_KEYUP);
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// A left click at the middle of `window`, through the mouse.
void ClickAt(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    // The button events carry no position and land where the cursor is, so it is moved first. The
    // window under that point gets the click, which is why callers bring the form to the front
    // before a click on it.
    SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, inputs, sizeof(INPUT));
}

// One run of TORLEK.exe, started from the test's own folder (not the work
// folder), ended when the test is done with it.
class TorlekProcess {
  public:
    // creationFlags DETACHED_PROCESS: started as from the desktop, with no
    // console for the solvers it starts to share.
    explicit TorlekProcess(const wchar_t* programName = L"TORLEK.exe", DWORD creationFlags = 0) {
        const std::wstring program = test::BesideThisProgram(programName);
        // CreateProcessW may write into the command line, so it is a string of its own rather than
        // a constant. The quotes keep a path with spaces in one argument.
        std::wstring commandLine = L"\"" + program + L"\"";
        const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
        // Its standard handles go nowhere, as from the desktop: under Wine
        // the solvers it starts would otherwise write their consoles' lines
        // into the test's output, hundreds of lines a test.
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        // The handle has to be inheritable, and CreateProcessW has to be told to inherit, or the
        // child could not use it. The child gets its own copy, so this one may go when the
        // constructor ends.
        const UniqueHandle nowhere(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               &inheritable, OPEN_EXISTING, 0, nullptr));
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere.get();
        PROCESS_INFORMATION info = {};
        // After a failed start the object still exists, with no process and a null form. That is
        // why tests assert on Form() before they do anything else.
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creationFlags, nullptr,
                            folder.c_str(), &startup, &info)) {
            ADD_FAILURE() << "TORLEK.exe did not start: " << ToUtf8(SystemErrorText(GetLastError()));
            return;
        }
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
        processId_ = info.dwProcessId;
        // Being idle means the program waits for input, not that its form can be seen yet, so the
        // search by caption is repeated afterwards. The polling lambda stores what it finds in
        // form_.
        WaitForInputIdle(process_.get(), StartTimeoutMs);
        WaitUntil([&] { return (form_ = FindTopLevel(processId_, nullptr, L"TORLEK")) != nullptr; }, StartTimeoutMs);
        EXPECT_NE(form_, nullptr) << "no window captioned TORLEK";
    }

    ~TorlekProcess() {
        // A wait of 0 ms only asks whether the process still runs; one that has exited is left
        // alone. After TerminateProcess the wait makes sure it is really gone before the next
        // step. Solvers it started are not ended here: TearDown waits for those.
        if (process_.valid() && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), StartTimeoutMs);
        }
    }

    HWND Form() const { return form_; }
    HWND Control(int id) const { return GetDlgItem(form_, id); }
    HANDLE Process() const { return process_.get(); }

    // GetFocus knows only the calling thread's windows, so the thread that owns the form is asked
    // instead. Null when nothing in it has the focus.
    HWND FocusedControl() const {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(form_, nullptr), &info);
        return info.hwndFocus;
    }

    // The system may switch the foreground later than the call returns, or not at all, so the
    // switch is waited for. A click or key sent too early would go to another window.
    void BringToFront() const {
        SetForegroundWindow(form_);
        ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == form_; }));
    }

    // The message box the program shows, if one is up.
    HWND MessageBoxShown() const { return FindTopLevel(processId_, L"#32770", L"TORLEK"); }

    // The message box the program shows, once it is up.
    HWND WaitForMessageBox() const {
        // Null after UiTimeoutMs without a box. A test that expects no box therefore spends that
        // whole time here.
        HWND box = nullptr;
        WaitUntil([&] { return (box = MessageBoxShown()) != nullptr; });
        return box;
    }

    // False when the program has not ended in time; exitCode is then left as the caller set it.
    bool WaitForExit(DWORD& exitCode) const {
        if (WaitForSingleObject(process_.get(), UiTimeoutMs) != WAIT_OBJECT_0) return false;
        return GetExitCodeProcess(process_.get(), &exitCode) != FALSE;
    }

  private:
    UniqueHandle process_;
    DWORD processId_ = 0;
    HWND form_ = nullptr;
};

// Every box's text, in window order.
std::vector<std::wstring> BoxTexts(const TorlekProcess& torlek) {
    std::vector<std::wstring> texts;
    for (int n = 1; n <= 9; ++n) texts.push_back(TextOf(torlek.Control(TextId(n))));
    return texts;
}

// What the nine boxes hold when the form opens, Text1 first; the first test's table lists the same
// texts beside their places.
const std::vector<std::wstring> DefaultTexts = {L"0", L"0", L"1", L"1", L"182", L"0.1", L"210", L"0.3", L"10"};

class UiTest : public test::WorkFolderTest {
  protected:
    void SetUp() override {
        test::WorkFolderTest::SetUp();
        // See TORLEK's window in its own pixels, not scaled for an unaware caller.
        SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        // With the old listing gone, a listing found later was written during this test.
        DeleteFileW(test::ListingPath().c_str());
        before_ = test::ProcessesNamed(test::StandInName);
    }
    // Waits here because a solver still at work could write into the work folder while the next
    // test sets it up.
    void TearDown() override { EXPECT_TRUE(test::WaitForProcessesToEnd(StartedSolvers(), test::StandInTimeoutMs)); }
    // The process list is read anew at each call, so the answer changes as solvers start during
    // the test.
    std::vector<DWORD> StartedSolvers() const { return test::NewIds(before_, test::ProcessesNamed(test::StandInName)); }
    // A build's solver has run when its listing is there and no stand-in of
    // ours is left running.
    std::string WaitForListing() const {
        EXPECT_TRUE(WaitUntil([] { return test::Exists(test::ListingPath()); })) << "no solver listing";
        EXPECT_TRUE(test::WaitForProcessesToEnd(StartedSolvers(), test::StandInTimeoutMs));
        return test::Exists(test::ListingPath()) ? test::ReadBytes(test::ListingPath()) : std::string();
    }

    std::vector<DWORD> before_;
};

TEST_F(UiTest, Form1ShowsTheTableAtNinetySixDpi) {
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    // The table below is in pixels and holds at 96 DPI alone, where a pixel is 15 twips.
    // LayoutTest covers other settings.
    ASSERT_EQ(GetDpiForWindow(torlek.Form()), 96u) << "the test prefix runs at 96 DPI";

    RECT client;
    GetClientRect(torlek.Form(), &client);
    EXPECT_EQ(client.right, 400);
    EXPECT_EQ(client.bottom, 257);

    // Twips / 15, rounded half up.
    struct Expected {
        int id;
        const wchar_t* className;
        const wchar_t* text;
        int left, top, width, height;
    };
    const Expected controls[] = {
        {Command1Id, L"Button", L"建模", 97, 193, 53, 27},
        {Command2Id, L"Button", L"退出", 255, 193, 53, 27},
        {LabelId(1), L"Static", L"中心点x坐标：", 47, 20, 96, 20},
        {LabelId(2), L"Static", L"中心点y坐标：", 47, 53, 81, 23},
        {LabelId(3), L"Static", L"矩形的宽：", 47, 87, 81, 21},
        {LabelId(4), L"Static", L"矩形的高：", 47, 121, 81, 24},
        {LabelId(5), L"Static", L"单元类型号：", 47, 153, 81, 16},
        {LabelId(6), L"Static", L"网格宽度：", 216, 20, 81, 18},
        {LabelId(7), L"Static", L"弹模(GPa)：", 216, 53, 113, 33},
        {LabelId(8), L"Static", L"泊松比：", 216, 87, 81, 33},
        {LabelId(9), L"Static", L"拉力(MPa)：", 216, 123, 81, 33},
        {TextId(1), L"Edit", L"0", 133, 20, 53, 20},
        {TextId(2), L"Edit", L"0", 133, 53, 53, 20},
        {TextId(3), L"Edit", L"1", 133, 87, 53, 20},
        {TextId(4), L"Edit", L"1", 133, 120, 53, 20},
        {TextId(5), L"Edit", L"182", 133, 153, 53, 20},
        {TextId(6), L"Edit", L"0.1", 302, 20, 53, 20},
        {TextId(7), L"Edit", L"210", 302, 53, 53, 20},
        {TextId(8), L"Edit", L"0.3", 302, 87, 53, 20},
        {TextId(9), L"Edit", L"10", 302, 123, 53, 20},
    };
    for (const Expected& expected : controls) {
        SCOPED_TRACE(ToUtf8(expected.text));
        const HWND control = torlek.Control(expected.id);
        ASSERT_NE(control, nullptr) << "no control " << expected.id;
        EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), expected.className), 0) << ToUtf8(ClassOf(control));
        EXPECT_EQ(TextOf(control), expected.text);
        RECT rect;
        GetWindowRect(control, &rect);
        // A RECT is laid out as two points, so a count of 2 maps both corners at once, here from
        // the screen to the form's client area.
        MapWindowPoints(nullptr, torlek.Form(), reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, expected.left);
        EXPECT_EQ(rect.top, expected.top);
        EXPECT_EQ(rect.right - rect.left, expected.width);
        EXPECT_EQ(rect.bottom - rect.top, expected.height);

        const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
        // The first letter is enough to tell the table's three classes apart: Button, Edit and
        // Static.
        const bool isEdit = expected.className[0] == L'E';
        const bool isLabel = expected.className[0] == L'S';
        EXPECT_EQ((style & WS_TABSTOP) != 0, !isLabel) << "labels take no focus, the rest do";
        if (isEdit) {
            // Masking both flags and comparing with one asks two things: ES_CENTER is set and
            // ES_MULTILINE is not.
            EXPECT_EQ(style & (ES_CENTER | ES_MULTILINE), ES_CENTER) << "single line, centred";
        }
        if (isLabel) {
            EXPECT_EQ(style & SS_TYPEMASK, SS_LEFT);
        }
    }

    // No length limit: far more than an edit control's default 32767 characters can be typed in.
    const HWND box = torlek.Control(TextId(1));
    // The text goes in through EM_REPLACESEL because that message, like typing, is held to the
    // control's limit, while WM_SETTEXT is not. Selecting 0 to -1 first replaces the old \"0\", so
    // exactly 70000 characters remain.
    const std::wstring longText(70000, L'7');
    SendMessageW(box, EM_SETSEL, 0, -1);
    SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(longText.c_str()));
    EXPECT_EQ(TextOf(box).size(), 70000u);
}

// Sets the system DPI that programs started afterwards see, and puts the
// setting back as it was.
class SystemDpiSetting {
  public:
    // Must come before the program it is meant for, which then sees the new value from its start.
    // Whether a value was there is kept apart from the value itself, so the destructor can tell
    // none from one.
    explicit SystemDpiSetting(DWORD dpi) {
        DWORD size = sizeof previous_;
        hadValue_ =
            RegGetValueW(HKEY_CURRENT_USER, Key, Value, RRF_RT_REG_DWORD, nullptr, &previous_, &size) == ERROR_SUCCESS;
        Set(dpi);
    }
    ~SystemDpiSetting() {
        if (hadValue_) {
            Set(previous_);
        } else {
            // There was no value before, so it is removed rather than written as 0, and programs
            // started later get the system's default again.
            RegDeleteKeyValueW(HKEY_CURRENT_USER, Key, Value);
        }
    }

  private:
    static void Set(DWORD dpi) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Key, Value, REG_DWORD, &dpi, sizeof dpi), ERROR_SUCCESS);
    }
    static constexpr const wchar_t* Key = L"Control Panel\\Desktop";
    static constexpr const wchar_t* Value = L"LogPixels";
    DWORD previous_ = 0;
    bool hadValue_ = false;
};

// The pixels a length in twips takes at `dpi`: 1440 twips to the inch, halves
// rounded up.
int PixelsAt(int twips, DWORD dpi) { return (twips * static_cast<int>(dpi) + TwipsPerInch / 2) / TwipsPerInch; }

// One program file with the system DPI it is to be started under.
struct LayoutCase {
    const wchar_t* program;
    DWORD dpi;
};

// The test library prints a parameter through this, so a failure names the program and the DPI
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const LayoutCase& layout) {
    return out << ToUtf8(layout.program) << " at " << layout.dpi << " DPI";
}

// Adds the parameter to UiTest, whose set-up and waiting for solvers it keeps.
class LayoutTest : public UiTest, public ::testing::WithParamInterface<LayoutCase> {};

// TORLEK.exe takes its DPI from the per-monitor functions of Windows 10;
// TORLEK_system_dpi.exe is the same program unable to find them, as on
// Windows 7 and 8.1, so it lays itself out through the fallbacks.
TEST_P(LayoutTest, EveryControlSitsWhereItsTwipsSayAtTheSystemDpi) {
    const LayoutCase layout = GetParam();
    // Declared before the program so that it is in force at the start, and, as locals go in
    // reverse order, put back after the program has ended.
    SystemDpiSetting dpi(layout.dpi);
    TorlekProcess torlek(layout.program);
    ASSERT_NE(torlek.Form(), nullptr);

    RECT client;
    GetClientRect(torlek.Form(), &client);
    // PixelsAt adds half an inch's twips before the whole-number division. For 3855 twips at 144
    // DPI: 555120 + 720 = 555840, divided by 1440 gives 386.
    EXPECT_EQ(client.right, PixelsAt(FormClientWidthTwips, layout.dpi));
    EXPECT_EQ(client.bottom, PixelsAt(FormClientHeightTwips, layout.dpi));
    for (const ControlPlacement& control : FormControls) {
        SCOPED_TRACE(ToUtf8(ControlText(control)));
        RECT rect;
        GetWindowRect(torlek.Control(ControlId(control)), &rect);
        MapWindowPoints(nullptr, torlek.Form(), reinterpret_cast<POINT*>(&rect), 2);
        // Position and size are rounded separately. A left of 1.5 and a width of 1.5 become 2 and
        // 2, which puts the right edge at 4, though the exact edge is 3.
        EXPECT_EQ(rect.left, PixelsAt(control.left, layout.dpi));
        EXPECT_EQ(rect.top, PixelsAt(control.top, layout.dpi));
        EXPECT_EQ(rect.right - rect.left, PixelsAt(control.width, layout.dpi));
        EXPECT_EQ(rect.bottom - rect.top, PixelsAt(control.height, layout.dpi));
    }
    if (layout.dpi == 144) {
        // A few by hand, against a slip in the rounding above.
        EXPECT_EQ(client.bottom, 386);  // 385.5 rounds up
        RECT label7;
        GetWindowRect(torlek.Control(LabelId(7)), &label7);
        MapWindowPoints(nullptr, torlek.Form(), reinterpret_cast<POINT*>(&label7), 2);
        EXPECT_EQ(label7.left, 324);
        EXPECT_EQ(label7.right - label7.left, 170);
        EXPECT_EQ(label7.bottom - label7.top, 50);  // 49.5 rounds up
    }
}

INSTANTIATE_TEST_SUITE_P(PerMonitorAndFallback, LayoutTest,
                         ::testing::Values(LayoutCase{L"TORLEK.exe", 96}, LayoutCase{L"TORLEK.exe", 120},
                                           LayoutCase{L"TORLEK.exe", 144}, LayoutCase{L"TORLEK_system_dpi.exe", 96},
                                           LayoutCase{L"TORLEK_system_dpi.exe", 120},
                                           LayoutCase{L"TORLEK_system_dpi.exe", 144}));

TEST_F(UiTest, TabAndShiftTabWalkTheButtonsThenTheBoxes) {
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    torlek.BringToFront();
    EXPECT_EQ(torlek.FocusedControl(), torlek.Control(Command1Id)) << "Command1 has the focus at start";

    // Command1 has the focus, so the first Tab goes to Command2. Ending the list with Command1
    // shows that the walk closes into a ring after the ninth box, and leaves the focus where the
    // Shift+Tab step needs it.
    std::vector<int> order = {Command2Id};
    for (int n = 1; n <= 9; ++n) order.push_back(TextId(n));
    order.push_back(Command1Id);
    for (const int id : order) {
        SendKey(VK_TAB);
        // The key is handled in the other process, so the focus is waited for before the next Tab.
        // Sent without a pause, the keys would blur which control was reached at which step.
        EXPECT_TRUE(WaitUntil([&] { return torlek.FocusedControl() == torlek.Control(id); }))
            << "Tab did not reach control " << id;
    }
    SendKey(VK_TAB, true);
    EXPECT_TRUE(WaitUntil([&] { return torlek.FocusedControl() == torlek.Control(TextId(9)); }))
        << "Shift+Tab from Command1 goes back to Text9";
}

TEST_F(UiTest, BuildOnTheDefaultsWritesTheScriptAndStartsTheSolverAndChangesNothing) {
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    torlek.BringToFront();
    ClickAt(torlek.Control(Command1Id));

    // Script and results are compared after this wait, when the solver has ended. The defaults
    // make a 1 by 1 plate with elements of 0.1: ten along each side, hence 100 elements and 11 x
    // 11 = 121 nodes.
    const std::string listing = WaitForListing();
    test::ExpectStartedAsTheSolver(listing);
    EXPECT_EQ(test::ReadBytes(ScriptPath), test::FixtureBytes(L"defaults.inp"));
    EXPECT_EQ(BoxTexts(torlek), DefaultTexts);

    // The stand-in solved the plate: its results, and the files beside the listing.
    for (const char* expected : {"121 nodes, 100 elements", "Largest displacement:", "FY = -1.000000000e+07",
                                 "balanced", "Largest SEQV:", "Run completed"})
        EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
    EXPECT_EQ(listing.find("ERROR"), std::string::npos) << listing;
    const std::string vtu = test::ReadBytes(std::wstring(ScriptFolder) + L"\\file.vtu");
    EXPECT_NE(vtu.find("<VTKFile type=\"UnstructuredGrid\""), std::string::npos);
    const std::string svg = test::ReadBytes(std::wstring(ScriptFolder) + L"\\file.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    // A wait of 0 ms that times out means the process still runs.
    EXPECT_EQ(WaitForSingleObject(torlek.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still open";
}

// Types letters into the modulus and clicks 建模: the message box the failed
// build shows, or null if none came up.
HWND BuildWithLettersInTheModulus(const TorlekProcess& torlek) {
    // The text is set by message and the click made with the mouse, so the form is brought forward
    // in between. The box is returned still open, and the caller has to dismiss it.
    SetTextOf(torlek.Control(TextId(7)), L"abc");
    torlek.BringToFront();
    ClickAt(torlek.Control(Command1Id));
    return torlek.WaitForMessageBox();
}

TEST_F(UiTest, LettersInTheModulusAreReportedAndTheEarlierScriptIsKept) {
    const std::string earlier = "earlier script\r\n";
    // Planted so that a script emptied or overwritten by the failed build would show in the
    // comparison below.
    test::WriteBytes(ScriptPath, earlier);
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    const HWND box = BuildWithLettersInTheModulus(torlek);
    ASSERT_NE(box, nullptr) << "no message box";
    // The message box keeps its text in the child with the id 0xFFFF.
    const std::wstring message = TextOf(GetDlgItem(box, 0xFFFF));
    EXPECT_NE(message.find(L"“弹模(GPa)”一栏的“abc”不是数字"), std::wstring::npos) << ToUtf8(message);
    EXPECT_EQ(TextOf(GetDlgItem(box, IDOK)), L"确定") << "the platform's own texts in Chinese";
    EXPECT_EQ(test::ReadBytes(ScriptPath), earlier);
    EXPECT_TRUE(StartedSolvers().empty()) << "a solver was started after a failed build";

    SendKey(VK_RETURN);  // dismisses the box
    // The form takes no clicks while its modal box is up, so the test waits for the box to be gone
    // before it goes on to build again.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
    EXPECT_EQ(TextOf(torlek.Control(TextId(7))), L"abc") << "the texts stay as typed";
    EXPECT_FALSE(test::Exists(test::ListingPath()));

    // One corrected box is enough for a whole build, which shows that the failure left the program
    // usable.
    SetTextOf(torlek.Control(TextId(7)), L"210");
    torlek.BringToFront();
    ClickAt(torlek.Control(Command1Id));
    test::ExpectStartedAsTheSolver(WaitForListing());
    EXPECT_EQ(test::ReadBytes(ScriptPath), test::FixtureBytes(L"defaults.inp"));
}

TEST_F(UiTest, AMissingWorkFolderIsReportedAndNothingIsWritten) {
    // The fixture has just set up the folder, so it is taken away again before the program starts.
    test::RemoveWorkFolder();
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    torlek.BringToFront();
    ClickAt(torlek.Control(Command1Id));

    const HWND box = torlek.WaitForMessageBox();
    ASSERT_NE(box, nullptr) << "no message box";
    const std::wstring message = TextOf(GetDlgItem(box, 0xFFFF));
    EXPECT_NE(message.find(L"无法写入脚本文件“" + ScriptPath + L"”"), std::wstring::npos) << ToUtf8(message);
    // A build that made the folder itself would hide the error from the user, so both the folder
    // and the solver have to be absent afterwards.
    EXPECT_FALSE(test::Exists(std::wstring(ScriptFolder))) << "the program created the work folder";
    EXPECT_TRUE(StartedSolvers().empty());
    SendKey(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
}

TEST_F(UiTest, ExitAndTheCloseBoxEndTheProgramAtOnceAndTheSolverRunsOn) {
    // Comes before the program because the solver gets the setting through TORLEK's environment,
    // which is copied when the process starts.
    test::StandInHold hold;  // the solver started below keeps running until released
    {
        TorlekProcess torlek;
        ASSERT_NE(torlek.Form(), nullptr);
        SendMessageW(torlek.Control(Command1Id), BM_CLICK, 0, 0);  // returns once the build has run
        // The sent click has already returned, so the solver can be counted without polling.
        ASSERT_EQ(StartedSolvers().size(), 1u);
        torlek.BringToFront();
        ClickAt(torlek.Control(Command2Id));
        // Starts at 1 so that a code which was not filled in cannot pass for the expected 0.
        DWORD exitCode = 1;
        ASSERT_TRUE(torlek.WaitForExit(exitCode)) << "Command2 did not end the program";
        EXPECT_EQ(exitCode, 0u);
    }
    {
        TorlekProcess torlek;
        ASSERT_NE(torlek.Form(), nullptr);
        // Posted, so the test does not wait for an answer from a window that is being destroyed;
        // it watches the process instead.
        PostMessageW(torlek.Form(), WM_SYSCOMMAND, SC_CLOSE, 0);  // what the close box sends
        DWORD exitCode = 1;
        ASSERT_TRUE(torlek.WaitForExit(exitCode)) << "the close box did not end the program";
        EXPECT_EQ(exitCode, 0u);
    }
    // This is the solver of the first program: the second one built nothing, and the hold keeps
    // the solver from ending by itself.
    const std::vector<DWORD> solvers = StartedSolvers();
    ASSERT_EQ(solvers.size(), 1u) << "the solver did not outlive the program";
    hold.Release();
    EXPECT_TRUE(test::WaitForProcessesToEnd(solvers, test::StandInTimeoutMs));
    test::ExpectStartedAsTheSolver(test::ReadBytes(test::ListingPath()));
}

std::wstring InWorkFolder(const wchar_t* name) { return std::wstring(ScriptFolder) + L"\\" + name; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

DWORD StandinExit(solver::ExitCode code) { return static_cast<DWORD>(solver::ExitStatus(code)); }

// A stand-in that TORLEK started, held by the test so that its exit code can
// be read once it has ended.
class SolverProcess {
  public:
    explicit SolverProcess(DWORD id)
        : process_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id)) {}
    bool valid() const { return process_.valid(); }
    bool Running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    DWORD ExitCode() const {
        test::WaitForStandInToEnd(process_.get(), test::StandInTimeoutMs);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }
    void Kill() const {
        TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), test::StandInTimeoutMs);
    }

  private:
    UniqueHandle process_;
};

// A plate of ten thousand elements, solved by multigrid; the stand-ins
// started during a SolveHold wait at their first iteration.
constexpr const wchar_t* LargeRunElementSize = L"0.01";

class SolveHold {
  public:
    SolveHold() {
        DeleteFileW(Release.c_str());
        SetEnvironmentVariableW(L"TORLEK_STANDIN_HOLD_IN_SOLVE", Release.c_str());
    }
    ~SolveHold() {
        test::WriteBytes(Release, "");
        SetEnvironmentVariableW(L"TORLEK_STANDIN_HOLD_IN_SOLVE", nullptr);
    }
    SolveHold(const SolveHold&) = delete;
    SolveHold& operator=(const SolveHold&) = delete;

  private:
    const std::wstring Release = L"D:\\standin-solve-release";
};

class RunTest : public UiTest {
  protected:
    // Clicks 建模 and returns the stand-in it started. byMessage: the click
    // sent to the button, where another window may cover it on the screen.
    std::unique_ptr<SolverProcess> Build(const TorlekProcess& torlek, bool byMessage = false) {
        const std::vector<DWORD> before = StartedSolvers();
        if (byMessage) {
            SendMessageW(torlek.Control(Command1Id), BM_CLICK, 0, 0);
        } else {
            torlek.BringToFront();
            ClickAt(torlek.Control(Command1Id));
        }
        std::vector<DWORD> added;
        EXPECT_TRUE(WaitUntil([&] { return !(added = test::NewIds(before, StartedSolvers())).empty(); }))
            << "no solver started";
        // The pointer is not null even when no solver came up: id 0 then gives an object whose
        // valid() is false, which is what callers check.
        return std::make_unique<SolverProcess>(added.empty() ? 0 : added.front());
    }
    // Waits until the running stand-in's listing says it has meshed, and
    // returns the listing as it was then.
    static std::string WaitUntilSolving(const SolverProcess& solver) {
        std::string listing;
        // Also stops when the solver has ended, so a run that fails early does not use up the
        // whole timeout. The caller checks Running() afterwards to tell the two apart.
        EXPECT_TRUE(WaitUntil(
            [&] {
                listing = test::Exists(test::ListingPath()) ? test::ReadBytes(test::ListingPath()) : std::string();
                return Contains(listing, ": meshed, ") || !solver.Running();
            },
            test::StandInTimeoutMs));
        return listing;
    }
};

TEST_F(RunTest, ABuildWhileALargeRunSolvesStopsItAndLeavesTheSecondRunsFilesWhole) {
    const SolveHold hold;
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    SetTextOf(torlek.Control(TextId(6)), LargeRunElementSize);
    const std::unique_ptr<SolverProcess> first = Build(torlek);
    ASSERT_TRUE(first->valid());
    const std::string whileSolving = WaitUntilSolving(*first);
    ASSERT_TRUE(first->Running()) << "the large run ended before the second build:\n" << whileSolving;
    // The listing grows as the run goes: the echo and the mesh are there already.
    EXPECT_TRUE(Contains(whileSolving, "    8  lesize,all,0.01\r\n")) << whileSolving;
    EXPECT_TRUE(Contains(whileSolving, "  line 11: meshed, 10201 nodes and 10000 elements\r\n")) << whileSolving;
    EXPECT_FALSE(Contains(whileSolving, "Run completed")) << whileSolving;

    SetTextOf(torlek.Control(TextId(6)), L"0.1");
    const std::unique_ptr<SolverProcess> second = Build(torlek);
    ASSERT_TRUE(second->valid());
    EXPECT_EQ(first->ExitCode(), StandinExit(solver::ExitCode::Stopped)) << "the first run was not stopped";
    EXPECT_EQ(second->ExitCode(), StandinExit(solver::ExitCode::Succeeded));
    EXPECT_EQ(torlek.WaitForMessageBox(), nullptr) << "the second build failed";

    const std::string listing = test::ReadBytes(test::ListingPath());
    EXPECT_TRUE(Contains(listing, "    8  lesize,all,0.1\r\n")) << listing;
    EXPECT_FALSE(Contains(listing, "lesize,all,0.01")) << listing;
    EXPECT_TRUE(Contains(listing, "121 nodes, 100 elements")) << listing;
    EXPECT_TRUE(Contains(listing, "Run completed")) << listing;
    const std::string vtu = test::ReadBytes(InWorkFolder(L"file.vtu"));
    EXPECT_TRUE(Contains(vtu, "<Piece NumberOfPoints=\"121\" NumberOfCells=\"100\">")) << vtu.substr(0, 400);
    EXPECT_TRUE(Contains(vtu, "</VTKFile>\n")) << "not whole";
    const std::string svg = test::ReadBytes(InWorkFolder(L"file.svg"));
    EXPECT_TRUE(Contains(svg, "PLANE182，10 × 10 个单元")) << svg.substr(0, 800);
    EXPECT_TRUE(Contains(svg, "lesize,all,0.1")) << "the title names the run";
    EXPECT_TRUE(Contains(svg, "</svg>")) << "not whole";
    for (const std::wstring& name : test::WorkFolderFiles())
        EXPECT_TRUE(name == fixed_paths::ScriptName || name == fixed_paths::ListingName || name == L"file.vtu" ||
                    name == L"file.svg")
            << "left over: " << ToUtf8(name);
}

TEST_F(RunTest, AFailedRunAfterAGoodOneLeavesNoResultThatLooksCurrentAndStaysUntilANewerRun) {
    TorlekProcess torlek(L"TORLEK.exe", DETACHED_PROCESS);
    ASSERT_NE(torlek.Form(), nullptr);
    EXPECT_EQ(Build(torlek)->ExitCode(), StandinExit(solver::ExitCode::Succeeded));
    ASSERT_TRUE(test::Exists(InWorkFolder(L"file.vtu")));
    const std::string goodSvg = test::ReadBytes(InWorkFolder(L"file.svg"));

    SetTextOf(torlek.Control(TextId(3)), L"1,5");  // blc5 gets five fields
    const std::unique_ptr<SolverProcess> failed = Build(torlek);
    ASSERT_TRUE(failed->valid());
    std::string listing;
    EXPECT_TRUE(
        WaitUntil([&] { return Contains(listing = test::ReadBytes(test::ListingPath()), "Run ended with an error."); },
                  test::StandInTimeoutMs))
        << listing;
    EXPECT_TRUE(Contains(listing, "file.vtu is from an earlier run: moved aside to file.earlier-run.vtu")) << listing;
    EXPECT_TRUE(Contains(listing, "file.svg is from an earlier run: moved aside to file.earlier-run.svg")) << listing;
    EXPECT_TRUE(WaitUntil([] { return !test::Exists(InWorkFolder(L"file.svg")); }));
    EXPECT_FALSE(test::Exists(InWorkFolder(L"file.vtu")));
    EXPECT_EQ(test::ReadBytes(InWorkFolder(L"file.earlier-run.svg")), goodSvg);

    // Its console is its own: its results window stays for the user to read.
    EXPECT_FALSE(WaitUntil([&] { return !failed->Running(); }, 3000)) << "the failed run's window closed at once";
    // While it is shown, it holds up no next run, and the next run closes it.
    // Its window may cover TORLEK's.
    SetTextOf(torlek.Control(TextId(3)), L"1");
    EXPECT_EQ(Build(torlek, true)->ExitCode(), StandinExit(solver::ExitCode::Succeeded));
    EXPECT_TRUE(Contains(test::ReadBytes(test::ListingPath()), "Run completed"));
    EXPECT_TRUE(WaitUntil([&] { return !failed->Running(); }, test::StandInTimeoutMs))
        << "the newer run left the failed run's window open";
    EXPECT_EQ(failed->ExitCode(), StandinExit(solver::ExitCode::Failed));
}

TEST_F(RunTest, AResultAnotherProgramHoldsStaysWholeAndTheNewOneLandsBesideIt) {
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    EXPECT_EQ(Build(torlek)->ExitCode(), StandinExit(solver::ExitCode::Succeeded));
    const std::string earlier = test::ReadBytes(InWorkFolder(L"file.vtu"));
    // A viewer that lets others write the file but not replace it.
    UniqueHandle viewer(CreateFileW(InWorkFolder(L"file.vtu").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(viewer.valid());

    SetTextOf(torlek.Control(TextId(6)), L"0.5");
    EXPECT_EQ(Build(torlek)->ExitCode(), StandinExit(solver::ExitCode::Succeeded));
    viewer.reset();
    EXPECT_EQ(test::ReadBytes(InWorkFolder(L"file.vtu")), earlier) << "the held file was written over";
    const std::string listing = test::ReadBytes(test::ListingPath());
    const std::string held = "file.vtu is held open by another program: the new one is ";
    const size_t at = listing.find(held);
    ASSERT_NE(at, std::string::npos) << listing;
    const std::string besideName =
        listing.substr(at + held.size(), listing.find(',', at + held.size()) - (at + held.size()));
    EXPECT_EQ(besideName.rfind("file.", 0), 0u) << besideName;
    const std::string beside =
        test::ReadBytes(std::wstring(ScriptFolder) + L"\\" + std::wstring(besideName.begin(), besideName.end()));
    EXPECT_TRUE(Contains(beside, "<Piece NumberOfPoints=\"9\" NumberOfCells=\"4\">")) << beside.substr(0, 400);
}

TEST_F(RunTest, ALockLeftByAKilledRunDoesNotBlockTheNext) {
    const SolveHold hold;
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    SetTextOf(torlek.Control(TextId(6)), LargeRunElementSize);
    const std::unique_ptr<SolverProcess> killed = Build(torlek);
    ASSERT_TRUE(killed->valid());
    WaitUntilSolving(*killed);
    ASSERT_TRUE(killed->Running());
    ASSERT_TRUE(test::Exists(InWorkFolder(L"file.lock"))) << "the run holds no lock";
    killed->Kill();

    SetTextOf(torlek.Control(TextId(6)), L"0.1");
    EXPECT_EQ(Build(torlek)->ExitCode(), StandinExit(solver::ExitCode::Succeeded));
    const std::string listing = test::ReadBytes(test::ListingPath());
    EXPECT_TRUE(Contains(listing, "Run completed")) << listing;
    EXPECT_FALSE(Contains(listing, "did not stop")) << listing;
    EXPECT_FALSE(test::Exists(InWorkFolder(L"file.lock")));
}

// Both stay 0 when they cannot be read, which the test on a hundred builds checks before it trusts
// a comparison.
struct Usage {
    DWORD handles = 0;
    SIZE_T privateBytes = 0;
};

Usage UsageOf(HANDLE process) {
    Usage usage;
    usage.handles = test::HandleCount(process);
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(process, &counters, sizeof counters);
    usage.privateBytes = counters.PagefileUsage;  // the process's private bytes
    return usage;
}

TEST_F(UiTest, AHundredBuildsLeaveHandlesAndMemoryFlat) {
    // The first builds may load libraries and fill caches once and for all. The baseline is taken
    // after them, so that this growth is not counted as a leak.
    constexpr int WarmUpBuilds = 20;
    constexpr int Builds = 100;
    constexpr DWORD HandleSlack = 4;           // a leak of one handle a build would be 100
    constexpr SIZE_T MemorySlack = 64 * 1024;  // a leak of 1 KB a build would be 100 KB
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    const HWND build = torlek.Control(Command1Id);
    // Each wait is bounded, so that a build that hangs is named at once
    // rather than taking the rest of the test's time with it.
    DWORD slowestBuildMs = 0;
    // Returns an assertion result rather than asserting, so that the ASSERT_TRUE at the call stops
    // the test and prints which build failed and why.
    const auto buildOnce = [&](int n) {
        const DWORD start = GetTickCount();
        DWORD_PTR unused = 0;
        // Returns once the build has run.
        if (!SendMessageTimeoutW(build, BM_CLICK, 0, 0, SMTO_NORMAL, UiTimeoutMs, &unused)) {
            // A failed build shows its message box while the click is still being handled, so the
            // click does not return. The box's text is therefore added to the report.
            const HWND box = torlek.MessageBoxShown();
            return ::testing::AssertionFailure()
                   << "build " << n << " did not return within " << UiTimeoutMs / 1000
                   << " s; message box: " << (box ? ToUtf8(TextOf(GetDlgItem(box, 0xFFFF))) : "none");
        }
        // Waiting for the solver keeps the runs from overlapping, so a build does not meet the one
        // before it still at work.
        if (!test::WaitForProcessesToEnd(StartedSolvers(), test::StandInTimeoutMs)) {
            return ::testing::AssertionFailure()
                   << "build " << n << ": its solver did not end within " << test::StandInTimeoutMs / 1000 << " s";
        }
        slowestBuildMs = std::max(slowestBuildMs, GetTickCount() - start);
        return ::testing::AssertionSuccess();
    };
    for (int i = 0; i < WarmUpBuilds; ++i) ASSERT_TRUE(buildOnce(i));
    // Measured between builds, with no solver of this test running, so both readings are taken in
    // the same state.
    const Usage before = UsageOf(torlek.Process());
    for (int i = 0; i < Builds; ++i)
        ASSERT_TRUE(buildOnce(WarmUpBuilds + i)) << "slowest build before: " << slowestBuildMs << " ms";
    const Usage after = UsageOf(torlek.Process());

    EXPECT_GT(before.handles, 0u) << "the handle count cannot be read";
    // The slack is for all hundred builds together, not for one, and a fall in the count passes.
    EXPECT_LE(after.handles, before.handles + HandleSlack);
    EXPECT_GT(before.privateBytes, 0u) << "the memory use cannot be read";
    EXPECT_LE(after.privateBytes, before.privateBytes + MemorySlack);
    EXPECT_EQ(test::ReadBytes(ScriptPath), test::FixtureBytes(L"defaults.inp"));
    EXPECT_TRUE(torlek.MessageBoxShown() == nullptr) << "a build failed on the way";
}

// Handles what the system sends the test's own windows while a test waits.
void PumpMessages() {
    // The test's thread has no message loop of its own. Unless it takes its messages, its window
    // cannot answer the system when the foreground changes. Returns at once when the queue is
    // empty.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A window of the test's own that takes the foreground from TORLEK, as
// switching to another program does.
class OtherProgramWindow {
  public:
    // STATIC is a class the system provides, so none has to be registered. The window belongs to
    // the test's thread, which has to pump its messages and destroy it.
    OtherProgramWindow()
        : window_(CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    ~OtherProgramWindow() {
        if (window_) DestroyWindow(window_);
    }
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;
    HWND Get() const { return window_; }

  private:
    HWND window_;
};

TEST_F(UiTest, TheBoxThatHadTheFocusHasItAgainWhenTheWindowIsActiveAgain) {
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    torlek.BringToFront();
    // A control without the initial focus is needed, or a form that merely returned to its first
    // control would pass.
    const HWND box = torlek.Control(TextId(5));  // not Command1, which has the focus at start
    ClickAt(box);
    ASSERT_TRUE(WaitUntil([&] { return torlek.FocusedControl() == box; })) << "the click did not focus Text5";

    OtherProgramWindow other;
    ASSERT_NE(other.Get(), nullptr);
    SetForegroundWindow(other.Get());
    ASSERT_TRUE(WaitUntil([&] {
        // Pumped inside the condition, so the messages are handled on each round of the wait and
        // the switch can complete.
        PumpMessages();
        return GetForegroundWindow() == other.Get();
    }));

    SetForegroundWindow(torlek.Form());
    EXPECT_TRUE(WaitUntil([&] {
        PumpMessages();
        // The focus is restored as part of the activation and may follow it a little later, so
        // both are waited for together.
        return GetForegroundWindow() == torlek.Form() && torlek.FocusedControl() == box;
    })) << "the focus is on control "
        << GetDlgCtrlID(torlek.FocusedControl()) << ", not on Text5";
}

// 32-bit pixels (top-down rows) of a width x height area, and a memory
// device context to draw them with.
class PixelArea {
  public:
    PixelArea(int width, int height) : width_(width), height_(height), dc_(CreateCompatibleDC(nullptr)) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // The negative height makes the first row the top one. At 32 bits a pixel the rows need no
        // padding, so the bits are width times height DWORDs in one run.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<DWORD*>(bits);
        // The context's first bitmap is kept because it has to be selected back before this one
        // can be deleted.
        previous_ = SelectObject(dc_, bitmap_);
    }
    ~PixelArea() {
        // The order matters: a bitmap still selected into a context cannot be deleted, so it is
        // taken out first.
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    PixelArea(const PixelArea&) = delete;
    PixelArea& operator=(const PixelArea&) = delete;
    HDC Dc() const { return dc_; }
    std::vector<DWORD> Pixels() const {
        // GDI may hold drawing calls back in a batch, so they are carried out before the bits are
        // read directly. The result is a copy and outlives the bitmap.
        GdiFlush();
        return std::vector<DWORD>(bits_, bits_ + static_cast<size_t>(width_) * height_);
    }

  private:
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    // Points into the memory of bitmap_ and goes with it; it is not freed separately.
    DWORD* bits_ = nullptr;
};

// What `window`'s client area shows on the screen.
std::vector<DWORD> ScreenPixels(HWND window, SIZE& size) {
    RECT client;
    GetClientRect(window, &client);
    // The copy below is made from the screen, so the client area is turned into screen
    // coordinates. A window lying over it would be copied too.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    // Handed back so that the caller can draw the icons to compare at exactly this size.
    size = {client.right - client.left, client.bottom - client.top};
    PixelArea area(size.cx, size.cy);
    const HDC screen = GetDC(nullptr);
    BitBlt(area.Dc(), 0, 0, size.cx, size.cy, screen, client.left, client.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    return area.Pixels();
}

// `icon` drawn at `size` on `background`, as a static control draws it.
std::vector<DWORD> IconPixels(HICON icon, SIZE size, DWORD background) {
    PixelArea area(size.cx, size.cy);
    const HBRUSH brush = CreateSolidBrush(RGB(GetRValue(background), GetGValue(background), GetBValue(background)));
    // The background goes on first, because DI_NORMAL leaves it showing through where the icon is
    // transparent.
    const RECT all = {0, 0, size.cx, size.cy};
    FillRect(area.Dc(), &all, brush);
    DeleteObject(brush);
    DrawIconEx(area.Dc(), 0, 0, icon, size.cx, size.cy, 0, nullptr, DI_NORMAL);
    return area.Pixels();
}

// Pixels whose colour differs noticeably.
size_t DifferentPixels(const std::vector<DWORD>& a, const std::vector<DWORD>& b) {
    // The three colour bytes are compared one by one and the top byte is ignored. 0x00102030
    // against 0x00102838 differs by 8 and 8 and does not count; against 0x00102839 it differs by 9
    // and does. The break counts a pixel once, however many of its colours differ.
    constexpr int Noticeable = 8;
    size_t count = 0;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
        for (int shift : {0, 8, 16}) {
            if (std::abs(static_cast<int>((a[k] >> shift) & 0xFF) - static_cast<int>((b[k] >> shift) & 0xFF)) >
                Noticeable) {
                ++count;
                break;
            }
        }
    }
    return count;
}

HWND IconControlOf(HWND box) {
    // The message text is a static control as well, so the class is not enough and the SS_ICON
    // style decides. Null when no child has it.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 &&
            (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            return child;
    }
    return nullptr;
}

TEST_F(UiTest, AFailedBuildsMessageShowsTheSystemsErrorIcon) {
    TorlekProcess torlek;
    ASSERT_NE(torlek.Form(), nullptr);
    const HWND box = BuildWithLettersInTheModulus(torlek);
    ASSERT_NE(box, nullptr) << "no message box";
    const HWND iconControl = IconControlOf(box);
    ASSERT_NE(iconControl, nullptr) << "the message box shows no icon";

    // The icon on the screen against each of the system's message icons.
    const struct {
        const wchar_t* id;
        const char* name;
    } systemIcons[] = {
        {IDI_ERROR, "error"}, {IDI_WARNING, "warning"}, {IDI_INFORMATION, "information"}, {IDI_QUESTION, "question"}};
    // Declared outside the wait so that the last round's numbers are left for the report below.
    std::vector<size_t> differences;
    SIZE size = {};
    const bool painted = WaitUntil(
        [&] {
            // Fills size before the icons are drawn with it. The first pixel, in the top left
            // corner, is taken for the background on the assumption that the icon leaves it free.
            const std::vector<DWORD> shown = ScreenPixels(iconControl, size);
            differences.clear();
            for (const auto& icon : systemIcons)
                differences.push_back(DifferentPixels(shown, IconPixels(LoadIconW(nullptr, icon.id), size, shown[0])));
            // Entry 0 is the error icon, the first in the table. The box may not be painted at the
            // first look, so the comparison is repeated for up to five seconds.
            return differences[0] == 0;
        },
        5000);
    // The index of the smallest difference is also the index into systemIcons; a tie goes to the
    // earlier one.
    const size_t nearest = std::min_element(differences.begin(), differences.end()) - differences.begin();
    EXPECT_TRUE(painted) << "the icon is nearest the system's " << systemIcons[nearest].name << " icon ("
                         << differences[nearest] << " pixels differ; " << differences[0] << " from the error icon)";
    EXPECT_EQ(nearest, 0u) << systemIcons[nearest].name;
    SendKey(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
}

}  // namespace
}  // namespace torlek
