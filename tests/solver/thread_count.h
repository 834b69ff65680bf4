#pragma once
// The solver's thread count for the length of a test, and a count of
// threads that makes a threaded run mean something on a machine with few.

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/parallel_for.h"

namespace torlek::solver {

// Every hardware thread again when it goes.
struct ThreadCount {
    explicit ThreadCount(int threads) { SetSolverThreads(threads); }
    ~ThreadCount() { SetSolverThreads(0); }
};

inline int ManyThreads() { return std::max(4, static_cast<int>(std::thread::hardware_concurrency())); }

// The very same bits.
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace torlek::solver
