#pragma once
// A window kept by an object, as Windows' BaseWindow sample keeps it: the
// object is made at WM_NCCREATE, handles every message after it, and is
// deleted at WM_NCDESTROY.

#include <windows.h>

#include <new>

namespace torlek {

// The window procedure of windows kept by objects of class T. T provides
// `static T* Make(HWND, const CREATESTRUCTW&)` (null when it cannot be
// made: the window is then not created) and
// `LRESULT HandleMessage(UINT, WPARAM, LPARAM)`.
template <typename T>
LRESULT CALLBACK ObjectWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = T::Make(window, *reinterpret_cast<const CREATESTRUCTW*>(lParam));
        if (!self) return FALSE;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    const LRESULT result = self->HandleMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete self;
    }
    return result;
}

}  // namespace torlek
