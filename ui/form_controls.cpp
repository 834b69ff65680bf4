#include "form_controls.h"

#include "dpi_functions.h"
#include "form_layout.h"
#include "resource.h"

namespace torlek {

namespace {

struct ControlClass {
    const wchar_t* className;
    DWORD style;
    DWORD exStyle;
};

ControlClass ClassOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
            return {L"BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0};
        case ControlKind::Label:
            return {L"STATIC", WS_CHILD | WS_VISIBLE | SS_LEFT, 0};
        case ControlKind::TextBox:
            return {L"EDIT", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_CENTER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    }
    return {};
}

UniqueFont MessageFont(UINT dpi) {
    NONCLIENTMETRICSW metrics = {};
    if (!NonClientMetricsForDpi(metrics, dpi)) {
        // Deleting a stock object later does nothing, so it can sit in a UniqueFont.
        return UniqueFont(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    }
    return UniqueFont(CreateFontIndirectW(&metrics.lfMessageFont));
}

// Sizes the window so that its client area is 6000 by 3855 twips at `dpi`,
// leaving it where it is.
void SizeFormToClientArea(HWND form, UINT dpi) {
    RECT frame = {0, 0, TwipsToPixels(FormClientWidthTwips, dpi), TwipsToPixels(FormClientHeightTwips, dpi)};
    AdjustWindowRectForDpi(frame, static_cast<DWORD>(GetWindowLongPtrW(form, GWL_STYLE)),
                           static_cast<DWORD>(GetWindowLongPtrW(form, GWL_EXSTYLE)), dpi);
    SetWindowPos(form, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

HWND CreateFormWindow(HINSTANCE instance, const wchar_t* className, WNDPROC procedure) {
    WNDCLASSEXW cls = {};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = procedure;
    cls.hInstance = instance;
    cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_TORLEK));
    cls.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_TORLEK), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = className;
    if (!RegisterClassExW(&cls)) return nullptr;

    const HWND window = CreateWindowExW(0, className, FormCaption, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (window) SizeFormToClientArea(window, DpiForWindow(window));
    return window;
}

int TwipsToPixels(int twips, UINT dpi) { return MulDiv(twips, static_cast<int>(dpi), TwipsPerInch); }

void CreateFormControls(HWND form) {
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(form, GWLP_HINSTANCE));
    for (const ControlPlacement& control : FormControls) {
        const ControlClass cls = ClassOf(control.kind);
        const HWND child =
            CreateWindowExW(cls.exStyle, cls.className, ControlText(control), cls.style, 0, 0, 0, 0, form,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(control))), instance, nullptr);
        // 0 lifts the edit control's default limit to the largest it takes.
        if (child && control.kind == ControlKind::TextBox) SendMessageW(child, EM_SETLIMITTEXT, 0, 0);
    }
}

UniqueFont LayOutFormControls(HWND form, UINT dpi) {
    UniqueFont font = MessageFont(dpi);
    for (const ControlPlacement& control : FormControls) {
        const HWND child = GetDlgItem(form, ControlId(control));
        SetWindowPos(child, nullptr, TwipsToPixels(control.left, dpi), TwipsToPixels(control.top, dpi),
                     TwipsToPixels(control.width, dpi), TwipsToPixels(control.height, dpi),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    }
    return font;
}

}  // namespace torlek
