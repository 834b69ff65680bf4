#pragma once
// Putting a finished file in another's place in one step, while another
// program (a virus scanner, an indexer, a viewer) may hold the old one open
// for a moment.

#include <windows.h>

namespace torlek {

// Moves `from` onto `to`, replacing it, written through to the disk. A move
// refused because a file is in use (a sharing, lock or access violation)
// is tried again after `retryDelayMs`, `attempts` times in all; any other
// refusal ends it at once. ERROR_SUCCESS when moved, otherwise the last
// refusal's error code.
DWORD ReplaceFileWithRetries(const wchar_t* from, const wchar_t* to, int attempts, DWORD retryDelayMs);

}  // namespace torlek
