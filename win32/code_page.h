#pragma once
// Text between UTF-16, which Win32's wide functions take, and the 8-bit code
// pages: the system's (CP_ACP), which the solver's script and the listing
// are in, and UTF-8, which the reference solver and the tests' output use.

#include <windows.h>

#include <string>
#include <string_view>

namespace torlek {

// `text` in the code page `codePage`. A character with no form there becomes
// the code page's default character ("?"), or a look-alike where the system
// has one.
std::string ToCodePage(std::wstring_view text, UINT codePage = CP_ACP);

// `bytes` of the code page `codePage` as UTF-16; a byte sequence that is not
// text there becomes a replacement character (U+FFFD for UTF-8).
std::wstring FromCodePage(std::string_view bytes, UINT codePage);

inline std::wstring FromUtf8(std::string_view bytes) { return FromCodePage(bytes, CP_UTF8); }

// `text` in the system's 8-bit code page into `bytes`; false when a character
// has no exact form there (it would otherwise turn silently into "?" or a
// look-alike). Where that code page is UTF-8, false for a lone surrogate.
bool ToCodePageExactly(std::wstring_view text, std::string& bytes);

}  // namespace torlek
