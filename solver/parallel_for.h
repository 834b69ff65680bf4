#pragma once
// A loop over fixed blocks of work spread over the solver's threads, and a
// sum over fixed blocks: each block is worked the same way whichever thread
// takes it, and partial sums are added in block order, so results do not
// depend on the number of threads.

#include <cstdint>
#include <functional>

namespace torlek::solver {

// 0 means every hardware thread; the number in use stays at least 1.
void SetSolverThreads(int threads);
int SolverThreads();

// Starts the threads in the background (the system takes a while to start
// each), so that they are ready by the first loop; a loop that comes sooner
// waits for them. Call it after SetSolverThreads.
void StartSolverThreads();

// Calls body(first, last) on consecutive ranges of [0, count) of at most
// `block` items each, in parallel; returns when every range is done. The
// ranges depend on count and block only.
void ParallelFor(std::int64_t count, std::int64_t block,
                 const std::function<void(std::int64_t first, std::int64_t last)>& body);

// The sum of part(first, last) over the same ranges, added in range order.
double ParallelSum(std::int64_t count, std::int64_t block,
                   const std::function<double(std::int64_t first, std::int64_t last)>& part);

}  // namespace torlek::solver
