#pragma once
// A loop over fixed blocks of work spread over the solver's threads, and a
// sum over fixed blocks: each block is worked the same way whichever thread
// takes it, and partial sums are added in block order, so results do not
// depend on the number of threads.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace torlek::solver {

// 0 means every hardware thread; the number in use stays at least 1.
void SetSolverThreads(int threads);
int SolverThreads();

// The work, in the units of ThreadsForWork, that pays for one more thread:
// below it the thread costs more in handing out ranges, waking and moving
// data between caches than it takes off, and on a busy machine a thread the
// system stops while it works a range holds the whole loop back.
constexpr double WorkPerThread = 16384;

// The threads worth using on `work` (for a plate's solve, its nodes times
// the relative cost of a node): one per WorkPerThread, at least one and at
// most `threads`, the count requested.
int ThreadsForWork(double work, int threads);

// While one lives, loops use at most that many of the solver's threads (at
// least one); within another, the lesser of the two. SolverThreads() stays
// the count requested.
class ThreadLimit {
  public:
    explicit ThreadLimit(int threads);
    ~ThreadLimit();
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;

  private:
    int enclosing_;
};

// The threads a loop uses: SolverThreads() within the limit in effect.
int LoopThreads();

// Starts `threads` of the solver's threads in the background (the system
// takes a while to start each), so that they are ready by the first loop;
// a loop that comes sooner runs on the caller and the threads started so
// far, and one that uses more starts the rest. Threads are only ever started
// for a loop that uses them: a small plate's run on one thread starts none.
// Call it after SetSolverThreads, once.
void StartSolverThreads(int threads);

// Calls body(first, last) on consecutive ranges of [0, count) of at most
// `block` items each, in parallel; returns when every range is done. The
// ranges depend on count and block only.
//
// A body may throw, on any thread, the calling one included. The loop then
// hands out no more ranges, so ranges not yet started may be left out; the
// ranges being worked are finished, and once none is running ParallelFor
// throws the first exception a body threw (any others are dropped). The
// threads are ready for the next loop. A loop worked on the calling thread
// alone (one range, one thread, or a loop inside a loop's body) stops at
// the throw.
void ParallelFor(std::int64_t count, std::int64_t block,
                 const std::function<void(std::int64_t first, std::int64_t last)>& body);

// part(first, last) for each of the same ranges, in parallel; the results in
// range order, for sums that must be added in an order of their own. A part
// that throws ends it as it ends ParallelFor.
template <typename Part>
auto ParallelParts(std::int64_t count, std::int64_t block, Part part) {
    using Result = decltype(part(std::int64_t{}, std::int64_t{}));
    std::vector<Result> parts(count <= 0 ? 0 : static_cast<std::size_t>((count + block - 1) / block));
    ParallelFor(count, block, [&](std::int64_t first, std::int64_t last) {
        parts[static_cast<std::size_t>(first / block)] = part(first, last);
    });
    return parts;
}

// Whether holds(k) is true for every k of [0, count), asked in the same
// ranges on every core; a range asks each of its items.
template <typename Holds>
bool ParallelAllOf(std::int64_t count, std::int64_t block, Holds holds) {
    const std::vector<char> ranges = ParallelParts(count, block, [&](std::int64_t first, std::int64_t last) {
        bool all = true;
        for (std::int64_t k = first; k < last; ++k) all &= static_cast<bool>(holds(k));
        return static_cast<char>(all);
    });
    return std::all_of(ranges.begin(), ranges.end(), [](char all) { return all != 0; });
}

// The sum of part(first, last) over the same ranges, added in range order;
// a part that throws ends it as it ends ParallelFor.
double ParallelSum(std::int64_t count, std::int64_t block,
                   const std::function<double(std::int64_t first, std::int64_t last)>& part);

}  // namespace torlek::solver
