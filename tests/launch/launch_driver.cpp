// Starts the solver as many times as its one argument says, then exits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "solver_launch.h"
#include "torlek_error.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1;
    try {
        for (int i = 0; i < count; ++i) torlek::LaunchSolver();
    } catch (const torlek::TorlekError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
