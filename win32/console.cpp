#include "console.h"

namespace torlek {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != FALSE;
}

bool ConsoleIsItsOwn() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return false;
    return IsConsole(GetStdHandle(STD_INPUT_HANDLE));
}

}  // namespace torlek
