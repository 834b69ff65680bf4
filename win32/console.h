#pragma once
// What the process's console is: whether a handle is one, and whether the
// console is the process's own.

#include <windows.h>

namespace torlek {

// Whether `handle` is a console's input or screen buffer, not a file, pipe
// or nothing.
bool IsConsole(HANDLE handle);

// No other process shares the console and its input is the keyboard: it was
// made for this process, and closes with it.
bool ConsoleIsItsOwn();

}  // namespace torlek
