#include "file_replace.h"

namespace torlek {

DWORD ReplaceFileWithRetries(const wchar_t* from, const wchar_t* to, int attempts, DWORD retryDelayMs) {
    DWORD code = ERROR_INVALID_PARAMETER;  // no attempt at all
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ERROR_SUCCESS;
        code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION) break;
        Sleep(retryDelayMs);
    }
    return code;
}

}  // namespace torlek
