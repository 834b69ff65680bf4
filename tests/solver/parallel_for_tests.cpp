// The solver's loops: every range of every loop is worked exactly once, by
// whichever thread, also when the loops follow each other closely and there
// are more threads than cores (a worker then often comes late to a loop). A
// body that throws, on a worker or on the calling thread, ends its loop with
// that exception once no range is running, and the next loop runs as usual.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/first_touch.h"
#include "platform/parallel_for.h"
#include "thread_count.h"

// Under the thread sanitizer every atomic step of the threads, twice as many
// as cores and spinning, is far slower: the test runs fewer loops there,
// still each count of ranges from 1 to 97 ten times over.
#if defined(__SANITIZE_THREAD__)
#define TORLEK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TORLEK_THREAD_SANITIZER 1
#endif
#endif

namespace torlek::solver {
namespace {

#if defined(TORLEK_THREAD_SANITIZER)
constexpr int ManyLoops = 1000;
#else
constexpr int ManyLoops = 20000;
#endif

// The ranges worked other than exactly once over `loops` loops of 1 to 97
// ranges each.
int WronglyWorkedRanges(int loops) {
    constexpr std::int64_t MostRanges = 97;
    std::vector<std::atomic<int>> worked(static_cast<std::size_t>(MostRanges));
    int wrong = 0;
    for (int loop = 0; loop < loops; ++loop) {
        const std::int64_t ranges = 1 + (loop * 37) % MostRanges;
        for (auto& w : worked) w.store(0, std::memory_order_relaxed);
        ParallelFor(ranges, 1, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t r = first; r < last; ++r) worked[static_cast<std::size_t>(r)].fetch_add(1);
        });
        for (std::int64_t r = 0; r < MostRanges; ++r)
            if (worked[static_cast<std::size_t>(r)].load() != (r < ranges ? 1 : 0)) ++wrong;
    }
    return wrong;
}

TEST(ParallelFor, EveryRangeOfEveryLoopOnceOnly) {
    const ThreadCount count(2 * ManyThreads());
    EXPECT_EQ(WronglyWorkedRanges(ManyLoops), 0);
}

// Several times the cores, within what a 32-bit process's stacks fit.
int OversubscribedThreads() { return std::min(6 * ManyThreads(), 96); }

// Whether the loop's `ranges` ranges ran at the same time, each waiting for
// the others to start: they cannot on fewer threads. The wait has a bound
// only so that a loop on too few threads ends the test instead of hanging it.
bool RangesAtOnce(int ranges, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    ParallelFor(ranges, 1, [&](std::int64_t, std::int64_t) {
        arrived.fetch_add(1);
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        while (arrived.load() < ranges && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        if (arrived.load() == ranges) met.fetch_add(1);
    });
    return met.load() == ranges;
}

// Workers that have watched for a job in vain go to sleep; each loop after a
// pause longer than the watch must wake one, or its two ranges never meet.
TEST(ParallelFor, SleepingWorkersWakeForTheNextLoop) {
    const ThreadCount count(ManyThreads());
    for (int pause = 0; pause < 5; ++pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(RangesAtOnce(2)) << "after pause " << pause;
    }
}

// The caller, its own ranges worked, watches for the last ones and then
// sleeps; the worker that finishes the last range must wake it. Here a
// worker's range outlasts the watch many times over.
TEST(ParallelFor, TheCallerWakesWhenTheLastRangeIsDone) {
    const ThreadCount count(ManyThreads());
    const std::thread::id caller = std::this_thread::get_id();
    for (int loop = 0; loop < 5; ++loop) {
        std::atomic<int> worked{0};
        ParallelFor(8, 1, [&](std::int64_t, std::int64_t) {
            if (std::this_thread::get_id() != caller) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            worked.fetch_add(1);
        });
        EXPECT_EQ(worked.load(), 8) << "loop " << loop;
    }
    EXPECT_EQ(WronglyWorkedRanges(200), 0);
}

// The distinct threads that worked a loop of many slow ranges.
int ThreadsThatWorked() {
    std::mutex mutex;
    std::vector<std::thread::id> ids;
    ParallelFor(64, 1, [&](std::int64_t, std::int64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::lock_guard<std::mutex> lock(mutex);
        if (std::find(ids.begin(), ids.end(), std::this_thread::get_id()) == ids.end())
            ids.push_back(std::this_thread::get_id());
    });
    return static_cast<int>(ids.size());
}

TEST(ParallelFor, ThreadsForWorkTakesOnePerWorkPerThreadWithinTheRequest) {
    constexpr double W = WorkPerThread;
    constexpr double Infinite = std::numeric_limits<double>::infinity();
    const struct {
        double work;
        int threads;
        int expected;
    } cases[] = {{0, 8, 1},          {-W, 8, 1},        {std::nan(""), 8, 1}, {W, 8, 1},      {2 * W - 1, 8, 1},
                 {2 * W, 8, 2},      {3.9 * W, 8, 3},   {8 * W - 1, 8, 7},    {8 * W, 8, 8},  {1e9 * W, 8, 8},
                 {Infinite, 8, 8},   {5 * W, 1, 1},     {5 * W, 0, 1},        {5 * W, -3, 1}, {1e12 * W, 1024, 1024},
                 {-Infinite, 15, 1}, {15.5 * W, 15, 15}};
    for (const auto& c : cases)
        EXPECT_EQ(ThreadsForWork(c.work, c.threads), c.expected) << "work " << c.work << ", threads " << c.threads;
}

// The threads start as loops come to need them: a loop that uses more than
// any before it (more than any other test asks for) runs on every one.
TEST(ParallelFor, ALoopThatUsesMoreThreadsStartsThem) {
    const int most = std::max(2 * ManyThreads(), OversubscribedThreads()) + 3;
    const ThreadCount count(most);
    {
        const ThreadLimit two(2);
        EXPECT_LE(ThreadsThatWorked(), 2);
    }
    EXPECT_TRUE(RangesAtOnce(most));
    EXPECT_EQ(WronglyWorkedRanges(200), 0);
}

// A worker woken for a loop wakes others, and by then that loop may have
// ended and a loop of fewer threads begun: a worker it finds going to sleep
// for that one must still wake for the next loop that wants it. Loops of
// every thread and of two take turns, with pauses about as long as a watch,
// and every so often every thread must meet in one loop. More threads than
// cores, so that the system stops some of them half-way to sleep.
TEST(ParallelFor, NoWorkerSleepsThroughTheLoopsAfterLoopsOfFewThreads) {
    const int threads = OversubscribedThreads();
    const ThreadCount count(threads);
    for (int round = 0; round < 120; ++round) {
        for (int loop = 0; loop < 100; ++loop) {
            ParallelFor(threads, 1, [](std::int64_t, std::int64_t) {});
            std::this_thread::sleep_for(std::chrono::microseconds(20 + 10 * (loop % 8)));
            const ThreadLimit two(2);
            ParallelFor(2, 1, [](std::int64_t, std::int64_t) {});
        }
        ASSERT_TRUE(RangesAtOnce(threads, std::chrono::seconds(5))) << "round " << round;
    }
}

// A limit caps the threads loops use, the lesser of nested ones, and goes
// with its scope; SolverThreads() stays the count requested.
TEST(ParallelFor, ThreadLimitCapsTheLoopsWithinItsScope) {
    const ThreadCount count(8);
    EXPECT_EQ(LoopThreads(), 8);
    {
        const ThreadLimit three(3);
        EXPECT_EQ(LoopThreads(), 3);
        EXPECT_EQ(SolverThreads(), 8);
        {
            const ThreadLimit five(5);
            EXPECT_EQ(LoopThreads(), 3);
            const ThreadLimit two(2);
            EXPECT_EQ(LoopThreads(), 2);
            EXPECT_LE(ThreadsThatWorked(), 2);
            EXPECT_TRUE(RangesAtOnce(2));
        }
        EXPECT_EQ(LoopThreads(), 3);
        const ThreadLimit none(0);
        EXPECT_EQ(LoopThreads(), 1);
        EXPECT_EQ(ThreadsThatWorked(), 1);
    }
    EXPECT_EQ(LoopThreads(), 8);
    {
        const ThreadLimit more(20);
        EXPECT_EQ(LoopThreads(), 8);
    }
    EXPECT_GT(ThreadsThatWorked(), 2);
    EXPECT_EQ(WronglyWorkedRanges(200), 0);
}

// The most distinct threads that worked any of `rounds` loops under a limit
// of `limit` threads, each loop started as soon as one on every thread has
// ended, while all the pool's workers watch for the next: 8 ranges a thread
// allowed, each kept busy long enough for a worker that came to take one.
int MostThreadsUnderALimit(int limit, int rounds) {
    int most = 0;
    for (int round = 0; round < rounds; ++round) {
        // Wakes every worker. Where they cannot all meet in time (a loaded
        // or instrumented machine), fewer watch and the round is weaker, but
        // what it asserts holds all the same.
        RangesAtOnce(LoopThreads(), std::chrono::milliseconds(200));
        const ThreadLimit limited(limit);
        std::mutex mutex;
        std::vector<std::thread::id> ids;
        ParallelFor(8 * limit, 1, [&](std::int64_t, std::int64_t) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
            while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
            const std::lock_guard<std::mutex> lock(mutex);
            if (std::find(ids.begin(), ids.end(), std::this_thread::get_id()) == ids.end())
                ids.push_back(std::this_thread::get_id());
        });
        most = std::max(most, static_cast<int>(ids.size()));
    }
    return most;
}

// A worker beyond those a loop names leaves it alone, also when it is awake
// and watching as the loop's ranges open.
TEST(ParallelFor, NoMoreThreadsThanTheLimitJoinALoop) {
    const int threads = ManyThreads();
    const ThreadCount count(threads);
    for (const int limit : {2, 3, threads - 1}) EXPECT_LE(MostThreadsUnderALimit(limit, 50), limit) << limit;
}

// Zeroing on every core, a page table's span at a time, clears just the
// bytes asked for, wherever they start and however many spans they cross.
TEST(FirstTouch, ZeroesJustTheBytesAskedFor) {
    const ThreadCount count(ManyThreads());
    constexpr std::size_t Span = PageTableSpanBytes;
    std::vector<unsigned char> memory(4 * Span, 0xab);
    for (const std::size_t offset : {std::size_t{0}, std::size_t{16}, Span - 8}) {
        for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, Span, 2 * Span + 100}) {
            SCOPED_TRACE(offset);
            SCOPED_TRACE(bytes);
            std::fill(memory.begin(), memory.end(), 0xab);
            ZeroOnEveryCore(memory.data() + offset, bytes);
            const auto zero = memory.begin() + static_cast<std::ptrdiff_t>(offset);
            const auto end = zero + static_cast<std::ptrdiff_t>(bytes);
            EXPECT_EQ(std::count(memory.begin(), zero, 0xab), zero - memory.begin());
            EXPECT_EQ(std::count(zero, end, 0), end - zero);
            EXPECT_EQ(std::count(end, memory.end(), 0xab), memory.end() - end);
        }
    }
}

// A vector touched on every core first holds just the copies asked for,
// whatever it held, above and below the size worth touching first.
TEST(FirstTouch, AssignsCopiesOfTheValueInPlaceOfTheOldItems) {
    const ThreadCount count(ManyThreads());
    constexpr std::size_t Large = 3 * FirstTouchLeastBytes / sizeof(double) + 5;
    for (const std::size_t items : {std::size_t{0}, std::size_t{7}, Large}) {
        SCOPED_TRACE(items);
        std::vector<double> values(Large / 2, -1.0);
        AssignTouchedOnEveryCore(values, items, 2.5);
        ASSERT_EQ(values.size(), items);
        EXPECT_EQ(std::count(values.begin(), values.end(), 2.5), static_cast<std::ptrdiff_t>(items));
    }
}

struct RangeFailure : std::runtime_error {
    explicit RangeFailure(std::int64_t range)
        : std::runtime_error("range " + std::to_string(range) + " failed"), range(range) {}
    std::int64_t range;
};

enum class Thrower { FirstWorkerRange, EveryWorkerRange, CallingThread };

// A loop of 64 ranges where `thrower` throws. A range that does not throw
// waits until one has thrown and then works a while longer, so that ranges
// are still running when the exception is thrown; the range that throws on
// the calling thread first waits until a worker has started a range.
TEST(ParallelFor, ThrowEndsTheLoopWithTheFirstExceptionAndTheNextLoopRuns) {
    const ThreadCount count(ManyThreads());
    constexpr std::int64_t Ranges = 64;
    for (const Thrower thrower : {Thrower::FirstWorkerRange, Thrower::EveryWorkerRange, Thrower::CallingThread}) {
        SCOPED_TRACE(static_cast<int>(thrower));
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::atomic<bool>> threw(static_cast<std::size_t>(Ranges));
        std::atomic<bool> anyThrew{false};
        std::atomic<bool> workerStarted{false};
        std::atomic<bool> firstWorkerRangeTaken{false};
        std::atomic<int> started{0};
        std::atomic<int> finished{0};
        int caught = 0;
        int runningWhenCaught = -1;
        try {
            ParallelFor(Ranges, 1, [&](std::int64_t first, std::int64_t) {
                started.fetch_add(1);
                const bool onCaller = std::this_thread::get_id() == caller;
                bool throwHere = false;
                switch (thrower) {
                    case Thrower::FirstWorkerRange:
                        throwHere = !onCaller && !firstWorkerRangeTaken.exchange(true);
                        break;
                    case Thrower::EveryWorkerRange:
                        throwHere = !onCaller;
                        break;
                    case Thrower::CallingThread:
                        throwHere = onCaller;
                        break;
                }
                if (!onCaller) workerStarted.store(true);
                if (throwHere) {
                    while (onCaller && !workerStarted.load()) std::this_thread::yield();
                    threw[static_cast<std::size_t>(first)].store(true);
                    anyThrew.store(true);
                    finished.fetch_add(1);
                    throw RangeFailure(first);
                }
                while (!anyThrew.load()) std::this_thread::yield();
                for (int i = 0; i < 1000; ++i) std::this_thread::yield();
                finished.fetch_add(1);
            });
        } catch (const RangeFailure& failure) {
            ++caught;
            runningWhenCaught = started.load() - finished.load();
            ASSERT_GE(failure.range, 0);
            ASSERT_LT(failure.range, Ranges);
            EXPECT_TRUE(threw[static_cast<std::size_t>(failure.range)].load());
            EXPECT_EQ(std::string(failure.what()), "range " + std::to_string(failure.range) + " failed");
        }
        EXPECT_EQ(caught, 1);
        EXPECT_EQ(runningWhenCaught, 0);

        EXPECT_EQ(WronglyWorkedRanges(200), 0);
        EXPECT_TRUE(RangesAtOnce(2));
    }
}

}  // namespace
}  // namespace torlek::solver
