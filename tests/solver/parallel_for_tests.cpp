// The solver's loops: every range of every loop is worked exactly once, by
// whichever thread, also when the loops follow each other closely and there
// are more threads than cores (a worker then often comes late to a loop).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/parallel_for.h"
#include "thread_count.h"

namespace torlek::solver {
namespace {

TEST(ParallelFor, EveryRangeOfEveryLoopOnceOnly) {
    const ThreadCount count(2 * ManyThreads());
    constexpr int Loops = 20000;
    constexpr std::int64_t MostRanges = 97;
    std::vector<std::atomic<int>> worked(static_cast<std::size_t>(MostRanges));
    int wrong = 0;
    for (int loop = 0; loop < Loops; ++loop) {
        const std::int64_t ranges = 1 + (loop * 37) % MostRanges;
        for (auto& w : worked) w.store(0, std::memory_order_relaxed);
        ParallelFor(ranges, 1, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t r = first; r < last; ++r) worked[static_cast<std::size_t>(r)].fetch_add(1);
        });
        for (std::int64_t r = 0; r < MostRanges; ++r)
            if (worked[static_cast<std::size_t>(r)].load() != (r < ranges ? 1 : 0)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace torlek::solver
