// For the console tests: exits with what the console helpers say of this
// process, as bits: 1 when its standard output is a console, 2 when the
// console is its own.

#include <windows.h>

#include "console.h"

int main() {
    int answer = 0;
    if (torlek::IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))) answer |= 1;
    if (torlek::ConsoleIsItsOwn()) answer |= 2;
    return answer;
}
