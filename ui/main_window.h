#pragma once
// Form1, the program's one window: nine labelled boxes and the build and exit
// buttons. The window only reads texts and calls the model and the launch.

#include <windows.h>

#include <new>
#include <string>

#include "form_controls.h"
#include "model_parameters.h"
#include "window_object.h"

namespace torlek {

class MainWindow {
  public:
    // Creates Form1 with its default texts at the system's default place,
    // sized for its DPI, not yet shown. Returns null if it cannot be created.
    static HWND Create(HINSTANCE instance);

  private:
    friend LRESULT CALLBACK ObjectWindowProcedure<MainWindow>(HWND, UINT, WPARAM, LPARAM);
    explicit MainWindow(HWND window) : window_(window) {}
    static MainWindow* Make(HWND window, const CREATESTRUCTW&) { return new (std::nothrow) MainWindow(window); }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void OnCreate();
    void OnCommand(int controlId, int notification);
    void OnActivate(WPARAM state);
    void OnSetFocus();
    void OnDpiChanged(UINT dpi, const RECT& suggested);

    ModelParameters ReadParameters() const;
    void BuildCommand();
    void ExitCommand();
    void ReportError(const std::wstring& message);

    HWND window_;
    HWND focusedControl_ = nullptr;  // restored when the window is activated again
    UniqueFont font_;
};

}  // namespace torlek
