#include "results_window.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "code_page.h"
#include "dpi_functions.h"
#include "figure_drawing.h"
#include "owned_handle.h"
#include "results_window_names.h"
#include "window_object.h"

namespace torlek::standin {
namespace {

// The layout at 96 DPI, scaled to the window's DPI.
constexpr int Margin = 10;
constexpr int ButtonWidth = 130;
constexpr int ButtonHeight = 30;
constexpr int TextPanelWidth = 470;  // the texts' column beside the picture
constexpr int WindowWidth = 1240;
constexpr int WindowHeight = 760;
constexpr int MinimumTrackWidth = 640;
constexpr int MinimumTrackHeight = 400;
constexpr UINT_PTR AutoCloseTimer = 1;
constexpr UINT FlashCount = 5;

// The work folder's key: the folder in one case, hashed (FNV-1a, 64 bits)
// into the two properties a window holds.
std::uint64_t FolderKey(const std::wstring& folder) {
    std::wstring key = folder;
    CharLowerW(key.data());
    std::uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : key) {
        hash ^= static_cast<std::uint16_t>(c == L'/' ? L'\\' : c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::uint64_t WindowFolderKey(HWND window) {
    const auto low = reinterpret_cast<std::uintptr_t>(GetPropW(window, FolderKeyLowProperty));
    const auto high = reinterpret_cast<std::uintptr_t>(GetPropW(window, FolderKeyHighProperty));
    return (static_cast<std::uint64_t>(high & 0xFFFFFFFFu) << 32) | (low & 0xFFFFFFFFu);
}

bool IsResultsWindow(HWND window) {
    wchar_t name[64];
    return GetClassNameW(window, name, 64) && lstrcmpW(name, ResultsWindowClass) == 0;
}

// The show mode the stand-in was started with (TORLEK starts it minimised).
int StartedShowMode() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    return startup.dwFlags & STARTF_USESHOWWINDOW ? startup.wShowWindow : SW_SHOWNORMAL;
}

// For tests: what a button would open, appended to the file the variable names.
bool LogOpen(const std::wstring& target) {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(OpenLogVariable, path, MAX_PATH)) return false;
    const UniqueHandle log(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string line = "open " + ToCodePage(target, CP_UTF8) + "\r\n";
    DWORD written = 0;
    if (log.valid()) WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return true;
}

class ResultsWindow {
  private:
    friend LRESULT CALLBACK torlek::ObjectWindowProcedure<ResultsWindow>(HWND, UINT, WPARAM, LPARAM);
    ResultsWindow(HWND window, const ResultsContent& content) : window_(window), content_(content) {}
    static ResultsWindow* Make(HWND window, const CREATESTRUCTW& create) {
        return new (std::nothrow) ResultsWindow(window, *static_cast<const ResultsContent*>(create.lpCreateParams));
    }
    ~ResultsWindow() {
        if (font_) DeleteObject(font_);
    }
    ResultsWindow(const ResultsWindow&) = delete;
    ResultsWindow& operator=(const ResultsWindow&) = delete;

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_CREATE:
                OnCreate();
                return 0;
            case WM_SIZE:
                LayOut();
                return 0;
            case WM_GETMINMAXINFO:
                OnGetMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lParam));
                return 0;
            case WM_ERASEBKGND:
                return 1;  // WM_PAINT covers the whole client area
            case WM_PAINT:
                OnPaint();
                return 0;
            case WM_CTLCOLORSTATIC:
                // The read-only text on the window's own background, to read as text, not as a disabled field.
                SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
            case WM_COMMAND:
                OnCommand(LOWORD(wParam));
                return 0;
            case WM_TIMER:
                if (wParam == AutoCloseTimer) DestroyWindow(window_);
                return 0;
            case WM_DPICHANGED:
                OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
                return 0;
            case WM_DESTROY:
                RemovePropW(window_, FolderKeyLowProperty);
                RemovePropW(window_, FolderKeyHighProperty);
                PostQuitMessage(0);
                return 0;
        }
        return DefWindowProcW(window_, message, wParam, lParam);
    }

    int Scaled(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI); }

    void OnCreate() {
        const std::uint64_t key = FolderKey(content_.folder);
        SetPropW(window_, FolderKeyLowProperty,
                 reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(key & 0xFFFFFFFFu)));
        SetPropW(window_, FolderKeyHighProperty, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(key >> 32)));
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        const auto control = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
            return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 0, 0, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        };
        text_ = control(L"EDIT", content_.text.c_str(),
                        ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER, TextId);
        buttons_[0] = control(L"BUTTON", L"打开工作文件夹", BS_PUSHBUTTON, OpenFolderId);
        buttons_[1] = control(L"BUTTON", L"打开图片", BS_PUSHBUTTON, OpenPictureId);
        buttons_[2] = control(L"BUTTON", L"打开清单", BS_PUSHBUTTON, OpenListingId);
        buttons_[3] = control(L"BUTTON", L"关闭", BS_DEFPUSHBUTTON, IDCANCEL);
        if (content_.picture.empty()) EnableWindow(buttons_[1], FALSE);
        dpi_ = DpiForWindow(window_);
        ApplyFont();
        SetTimer(window_, AutoCloseTimer, AutoCloseMs, nullptr);
    }

    void ApplyFont() {
        NONCLIENTMETRICSW metrics = {};
        metrics.cbSize = sizeof metrics;
        if (!NonClientMetricsForDpi(metrics, dpi_)) return;
        const HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
        if (!font) return;
        lstrcpynW(fontFace_, metrics.lfMessageFont.lfFaceName, LF_FACESIZE);
        SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        for (const HWND button : buttons_) SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (font_) DeleteObject(font_);
        font_ = font;
    }

    // The buttons along the bottom, right-aligned; the texts' column on the
    // left; the picture in the rest.
    void LayOut() {
        RECT client;
        GetClientRect(window_, &client);
        const int margin = Scaled(Margin), width = Scaled(ButtonWidth), height = Scaled(ButtonHeight);
        const int buttonsTop = client.bottom - margin - height;
        int left = client.right - margin - static_cast<int>(std::size(buttons_)) * (width + margin) + margin;
        for (const HWND button : buttons_) {
            MoveWindow(button, left, buttonsTop, width, height, TRUE);
            left += width + margin;
        }
        const int textWidth = content_.summary && content_.summary->picture
                                  ? std::min<int>(Scaled(TextPanelWidth), client.right - 2 * margin)
                                  : client.right - 2 * margin;
        MoveWindow(text_, margin, margin, std::max(0, textWidth), std::max(0, buttonsTop - 2 * margin), TRUE);
        picture_ = {margin + textWidth + margin, margin, client.right - margin, buttonsTop - margin};
        InvalidateRect(window_, nullptr, FALSE);
    }

    void OnGetMinMaxInfo(MINMAXINFO& info) const {
        info.ptMinTrackSize = {Scaled(MinimumTrackWidth), Scaled(MinimumTrackHeight)};
    }

    // Drawn into a memory bitmap first, so the picture does not flicker as the window is sized.
    void OnPaint() {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(window_, &paint);
        RECT client;
        GetClientRect(window_, &client);
        const HDC memory = CreateCompatibleDC(dc);
        const HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max(1L, client.right), std::max(1L, client.bottom));
        const HGDIOBJ old = SelectObject(memory, bitmap);
        FillRect(memory, &client, GetSysColorBrush(COLOR_BTNFACE));
        if (content_.summary && content_.summary->picture && picture_.right > picture_.left &&
            picture_.bottom > picture_.top)
            DrawFigure(memory, *content_.summary->picture, picture_, fontFace_);
        BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        EndPaint(window_, &paint);
    }

    void OnCommand(int id) {
        switch (id) {
            case OpenFolderId:
                Open(content_.folder);
                break;
            case OpenPictureId:
                Open(content_.picture);
                break;
            case OpenListingId:
                Open(content_.listing);
                break;
            case IDCANCEL:
                DestroyWindow(window_);
                break;
        }
    }

    void Open(const std::wstring& target) const {
        if (target.empty() || LogOpen(target)) return;
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(window_, L"open", target.c_str(), nullptr, content_.folder.c_str(), SW_SHOWNORMAL));
        if (result <= 32)
            MessageBoxW(window_,
                        (L"无法打开“" + target + L"”：没有程序能打开它，或它已不在。请在工作文件夹里找它。").c_str(),
                        content_.title.c_str(), MB_OK | MB_ICONWARNING);
    }

    void OnDpiChanged(UINT dpi, const RECT& suggested) {
        dpi_ = dpi;
        ApplyFont();
        SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        LayOut();
    }

    HWND window_;
    const ResultsContent& content_;
    HWND text_ = nullptr;
    HWND buttons_[4] = {};
    HFONT font_ = nullptr;
    wchar_t fontFace_[LF_FACESIZE] = L"SimSun";
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    RECT picture_ = {};
};

// The window's size at its DPI, within the work area of its monitor.
void PlaceWindow(HWND window) {
    const UINT dpi = DpiForWindow(window);
    RECT rect = {0, 0, MulDiv(WindowWidth, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                 MulDiv(WindowHeight, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
    AdjustWindowRectForDpi(rect, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), 0, dpi);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    const int width = std::min<int>(rect.right - rect.left, work.right - work.left);
    const int height = std::min<int>(rect.bottom - rect.top, work.bottom - work.top);
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CALLBACK CloseIfFolder(HWND window, LPARAM key) {
    if (IsResultsWindow(window) && WindowFolderKey(window) == *reinterpret_cast<const std::uint64_t*>(key))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

void CloseResultsWindows(const std::wstring& folder) {
    std::uint64_t key = FolderKey(folder);
    EnumWindows(CloseIfFolder, reinterpret_cast<LPARAM>(&key));
}

void ShowResultsWindow(const ResultsContent& content) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ObjectWindowProcedure<ResultsWindow>;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = ResultsWindowClass;
    if (!RegisterClassExW(&windowClass)) throw std::runtime_error("the results window's class cannot be registered");
    // Only this run's window for the folder stays open.
    CloseResultsWindows(content.folder);
    const HWND window = CreateWindowExW(0, ResultsWindowClass, content.title.c_str(), WS_OVERLAPPEDWINDOW,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                        instance, const_cast<ResultsContent*>(&content));
    if (!window) throw std::runtime_error("the results window cannot be created");
    PlaceWindow(window);
    ShowWindow(window, StartedShowMode());
    FLASHWINFO flash = {sizeof flash, window, FLASHW_ALL | FLASHW_TIMERNOFG, FlashCount, 0};
    FlashWindowEx(&flash);
    SetFocus(GetDlgItem(window, IDCANCEL));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace torlek::standin
