#pragma once
// Creating and placing Form1's controls: the layout table turned into child
// windows, in pixels at the window's own DPI, with the system's message font.

#include <windows.h>

#include <memory>
#include <type_traits>

namespace torlek {

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// Registers a window class for Form1 (the program's icon, the arrow cursor,
// the dialog face colour) and creates a window of it captioned "TORLEK" at
// the system's default place, its client area 6000 by 3855 twips at its DPI,
// not yet shown. Returns null if either step fails.
HWND CreateFormWindow(HINSTANCE instance, const wchar_t* className, WNDPROC procedure);

// Twips to pixels, rounded as the system rounds (MulDiv: half away from zero).
int TwipsToPixels(int twips, UINT dpi);

// Creates the twenty controls with their captions and default texts, in tab
// order. Text boxes take text of any length.
void CreateFormControls(HWND form);

// Moves every control to its place at `dpi` and gives it the message font for
// that DPI. The controls use the returned font, so keep it while they live.
UniqueFont LayOutFormControls(HWND form, UINT dpi);

}  // namespace torlek
