#include "main_window.h"

#include <new>

#include "dpi_functions.h"
#include "form_layout.h"
#include "input_script.h"
#include "solver_launch.h"
#include "torlek_error.h"

namespace torlek {

namespace {

constexpr const wchar_t* WindowClassName = L"TORLEK.Form1";

// The reported length leaves out the terminator, hence the extra character, and the copied count
// then trims it: "12.5" needs a buffer of 5 and ends as 4. An empty box gives an empty string.
std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

HWND MainWindow::Create(HINSTANCE instance) {
    return CreateFormWindow(instance, WindowClassName, ObjectWindowProcedure<MainWindow>);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            OnCreate();
            return 0;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_ACTIVATE:
            OnActivate(wParam);
            break;  // the default handling sets the focus to the window: see WM_SETFOCUS
        case WM_SETFOCUS:
            OnSetFocus();
            return 0;
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void MainWindow::OnCreate() {
    CreateFormControls(window_);
    font_ = LayOutFormControls(window_, DpiForWindow(window_));
    focusedControl_ = GetDlgItem(window_, Command1Id);
}

void MainWindow::OnCommand(int controlId, int notification) {
    if (notification != BN_CLICKED) return;
    if (controlId == Command1Id) BuildCommand();
    if (controlId == Command2Id) ExitCommand();
}

void MainWindow::OnActivate(WPARAM state) {
    // Focus is saved only on deactivation, while it is still on the control. If the form itself
    // holds it, the earlier choice stays.
    if (LOWORD(state) != WA_INACTIVE) return;
    const HWND focus = GetFocus();
    if (focus && IsChild(window_, focus)) focusedControl_ = focus;
}

void MainWindow::OnSetFocus() {
    if (focusedControl_) SetFocus(focusedControl_);
}

void MainWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
    font_ = LayOutFormControls(window_, dpi);
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

ModelParameters MainWindow::ReadParameters() const {
    ModelParameters parameters;
    // Ordinals start at 1 and the table at 0: box 1 fills the member in ParameterFields[0].
    for (int ordinal = 1; ordinal <= ParameterCount; ++ordinal) {
        parameters.*ParameterFields[ordinal - 1].member = WindowText(GetDlgItem(window_, TextId(ordinal)));
    }
    return parameters;
}

void MainWindow::BuildCommand() {
    // Nothing may unwind through the window procedure: every failure of a
    // build ends here, in the one message box.
    try {
        const ModelParameters parameters = ReadParameters();
        WriteInputScript(parameters);
        LaunchSolver();
    } catch (const TorlekError& error) {
        ReportError(error.message());
    } catch (const std::bad_alloc&) {
        ReportError(L"内存不足，建模未完成。请关闭其他程序后再试。");
    }
}

// WM_NCDESTROY arrives inside this call and deletes the object, so no member may be used after it,
// here or in the callers.
void MainWindow::ExitCommand() { DestroyWindow(window_); }

void MainWindow::ReportError(const std::wstring& message) {
    MessageBoxW(window_, message.c_str(), FormCaption, MB_OK | MB_ICONERROR);
}

}  // namespace torlek
