#pragma once
// Form1, the program's one window: nine labelled boxes and the build and exit
// buttons. The window only reads texts and calls the model and the launch.

#include <windows.h>

#include <string>

#include "form_controls.h"
#include "model_parameters.h"

namespace torlek {

class MainWindow {
  public:
    // Creates Form1 with its default texts at the system's default place,
    // sized for its DPI, not yet shown. Returns null if it cannot be created.
    static HWND Create(HINSTANCE instance);

  private:
    explicit MainWindow(HWND window) : window_(window) {}
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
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
