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

// Twips to pixels, rounded as the system rounds (MulDiv: half away from zero).
int TwipsToPixels(int twips, UINT dpi);

// Creates the twenty controls with their captions and default texts, in tab
// order. Text boxes take text of any length.
void CreateFormControls(HWND form);

// Moves every control to its place at `dpi` and gives it the message font for
// that DPI. The controls use the returned font, so keep it while they live.
UniqueFont LayOutFormControls(HWND form, UINT dpi);

// Sizes the window so that its client area is 6000 by 3855 twips at `dpi`,
// leaving it where it is.
void SizeFormToClientArea(HWND form, UINT dpi);

}  // namespace torlek
