// TORLEK's entry point: Form1 is created with its defaults and shown, and the
// message loop runs until it is closed.

#include <windows.h>

#include <commctrl.h>

#include "main_window.h"

namespace {

// The platform's own texts (message box buttons, system error messages) in
// Chinese (PRC), where the system has them.
void PreferChineseUiLanguage() {
    static const wchar_t languages[] = L"zh-CN\0";
    ULONG count = 0;
    SetProcessPreferredUILanguages(MUI_LANGUAGE_NAME, languages, &count);
    SetThreadPreferredUILanguages(MUI_LANGUAGE_NAME, languages, &count);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    PreferChineseUiLanguage();
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    const HWND form = torlek::MainWindow::Create(instance);
    if (!form) return 1;
    ShowWindow(form, showCommand);
    UpdateWindow(form);

    // IsDialogMessage gives the window the dialog keys: Tab and Shift+Tab
    // through the controls in creation order, Space on a focused button.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(form, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}
