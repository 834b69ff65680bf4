#pragma once
// The system's own words for a Win32 error code, for messages the user reads.

#include <windows.h>

#include <string>

namespace torlek {

// The system's message for `code`, in the thread's UI language where the
// system has it, without the trailing line break; the code itself in brackets.
std::wstring SystemErrorText(DWORD code);

}  // namespace torlek
