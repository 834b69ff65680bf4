#include "platform/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace torlek::solver {
namespace {

// How long a thread that waits keeps watching before it sleeps: a worker
// for the next job, the caller for the last ranges of its job. A solve starts
// its loops microseconds apart, and waking a sleeping thread costs tens of
// microseconds, while a thread that watches takes a core from other programs
// and, on a busy machine, from the pool's own threads that work a range.
// On Windows a sleep and a wake go through the threads library's semaphores
// into the system, and under Wine each is a call to its server, so there the
// threads watch longer. A 1M-element solve under Wine takes an eighth less
// time with it; a native solve gains nothing.
#ifdef _WIN32
constexpr auto WatchBeforeSleeping = std::chrono::microseconds(500);
#else
constexpr auto WatchBeforeSleeping = std::chrono::microseconds(50);
#endif
constexpr int PausesBetweenClockReads = 16;
constexpr std::size_t CacheLine = 64;
// A thread that wakes sleeping workers for a job wakes at most this many;
// they wake the others, so that the calls are spread over the threads.
constexpr int WakesPerWaker = 2;

inline void CpuPause() {
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Watches until ready() holds, for WatchBeforeSleeping at most: true when it
// did.
template <typename Ready>
bool WatchFor(Ready ready) {
    const auto sleepAt = std::chrono::steady_clock::now() + WatchBeforeSleeping;
    for (;;) {
        for (int pause = 0; pause < PausesBetweenClockReads; ++pause) {
            if (ready()) return true;
            CpuPause();
        }
        if (std::chrono::steady_clock::now() >= sleepAt) return ready();
    }
}

// Workers that wait for a job, take its ranges one by one and go back to
// waiting. The calling thread takes ranges too, and the job is done when its
// last range is: a worker the system has not given a core to just then
// holds nobody up, and finds no range left when it comes. A range that
// throws ends the job early: the ranges nobody has taken yet are taken at
// once and counted done, so the job is done when the ranges being worked
// are, and the caller then throws the job's first exception.
//
// A job names the threads that take part in it, the caller and the first
// workers; the others leave it alone and do not wake for it.
//
// A thread that waits, worker or caller, watches briefly and then sleeps on
// a condition variable of its own. Waking costs the other side a lock and a
// call only when someone it needs sleeps: the sleeper marks itself sleeping
// and then looks once more, the waker publishes and then looks at the mark,
// each step sequentially consistent, so at least one of the two sees the
// other.
//
// The workers start on a thread of their own, one after another: the system
// takes a while to start each (a millisecond or more under Wine), and the
// loops that come meanwhile run on the caller and the workers started so
// far, each worker joining the loop that runs when it starts.
class ThreadPool {
  public:
    explicit ThreadPool(int threads) : slots_(static_cast<std::size_t>(std::max(0, threads - 1))) {
        workers_.reserve(slots_.size());
        if (!slots_.empty()) starter_ = std::thread([this] { StartWorkers(); });
    }
    ~ThreadPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        // No worker starts after this, so every one started hears the stop.
        if (starter_.joinable()) starter_.join();
        for (Slot& slot : slots_) slot.jobCame.notify_one();
        for (std::thread& worker : workers_) worker.join();
    }
    // The caller and every worker, started or not.
    int Threads() const { return static_cast<int>(slots_.size()) + 1; }

    // The job's ranges on the caller and the first participants - 1 workers.
    void Run(std::int64_t ranges, const std::function<void(std::int64_t)>& range, int participants) {
        ++generation_;
        // Closed while the job is written: a late worker of the previous
        // job that reads any of this one claims none of the previous one's
        // ranges under this generation.
        claims_.store(Claim(generation_, Closed), std::memory_order_relaxed);
        job_.store(&range, std::memory_order_release);
        ranges_.store(ranges, std::memory_order_release);
        done_.store(0, std::memory_order_relaxed);
        participants_.store(participants, std::memory_order_relaxed);
        claims_.store(Claim(generation_, 0), std::memory_order_seq_cst);
        WakeSleepers(0, Helpers(participants, ranges));
        TakeRanges(generation_);
        AwaitDone(ranges);
        // Every range is done, so nobody touches the job's state any more.
        if (failure_) {
            const std::exception_ptr failure = std::move(failure_);
            failure_ = nullptr;
            failing_.store(false, std::memory_order_relaxed);
            std::rethrow_exception(failure);
        }
    }

  private:
    // A job's generation and the next of its ranges to take, in one word, so
    // that a range is only ever taken for the job it belongs to.
    static std::uint64_t Claim(std::uint32_t generation, std::uint32_t next) {
        return static_cast<std::uint64_t>(generation) << 32 | next;
    }
    static std::uint32_t GenerationOf(std::uint64_t claim) { return static_cast<std::uint32_t>(claim >> 32); }
    static constexpr std::uint32_t Closed = 0xffffffff;

    // Takes and works ranges of that generation's job while it has any left.
    // The job is read once its claims are open; should it have been
    // replaced since, the claims have moved on and no claim succeeds.
    void TakeRanges(std::uint32_t generation) {
        std::uint64_t claim = claims_.load(std::memory_order_acquire);
        for (; GenerationOf(claim) == generation && static_cast<std::uint32_t>(claim) == Closed; CpuPause())
            claim = claims_.load(std::memory_order_acquire);
        const std::function<void(std::int64_t)>* job = job_.load(std::memory_order_acquire);
        const std::int64_t ranges = ranges_.load(std::memory_order_acquire);
        for (;;) {
            if (GenerationOf(claim) != generation) return;
            const auto next = static_cast<std::int64_t>(static_cast<std::uint32_t>(claim));
            if (next >= ranges) return;
            if (!claims_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            if (!WorkRange(*job, next)) {
                EndEarly(generation, ranges);
                return;
            }
            CountDone(1, ranges);
            claim = claims_.load(std::memory_order_acquire);
        }
    }
    // Works the range; false when it threw, its exception kept when it is
    // the job's first.
    bool WorkRange(const std::function<void(std::int64_t)>& job, std::int64_t range) {
        try {
            job(range);
            return true;
        } catch (...) {
            if (!failing_.exchange(true, std::memory_order_relaxed)) failure_ = std::current_exception();
            return false;
        }
    }
    // After a range of the job threw: takes the ranges nobody has taken yet
    // and counts them done with the one that threw. Only the ranges being
    // worked are left, and the job is done when they are.
    void EndEarly(std::uint32_t generation, std::int64_t ranges) {
        std::uint64_t claim = claims_.load(std::memory_order_acquire);
        std::int64_t skipped = 0;
        for (;;) {
            const auto next = static_cast<std::int64_t>(static_cast<std::uint32_t>(claim));
            if (next >= ranges) break;
            if (claims_.compare_exchange_weak(claim, Claim(generation, static_cast<std::uint32_t>(ranges)),
                                              std::memory_order_acq_rel, std::memory_order_acquire)) {
                skipped = ranges - next;
                break;
            }
        }
        CountDone(1 + skipped, ranges);
    }
    // Counts `count` more of the job's `ranges` done; the one that completes
    // the job wakes the caller if it sleeps. Once the job is done the caller
    // may go on to the next, so after its count this touches only the pool.
    void CountDone(std::int64_t count, std::int64_t ranges) {
        if (done_.fetch_add(count, std::memory_order_seq_cst) + count != ranges) return;
        if (!callerSleeping_.load(std::memory_order_seq_cst)) return;
        { const std::lock_guard<std::mutex> lock(mutex_); }
        jobDone_.notify_one();
    }
    // The caller, once it finds no range left to take: until every range of
    // its job is done.
    void AwaitDone(std::int64_t ranges) {
        const auto allDone = [&] { return done_.load(std::memory_order_seq_cst) == ranges; };
        if (WatchFor(allDone)) return;
        std::unique_lock<std::mutex> lock(mutex_);
        callerSleeping_.store(true, std::memory_order_seq_cst);
        jobDone_.wait(lock, allDone);
        callerSleeping_.store(false, std::memory_order_relaxed);
    }
    // The workers a job of that many participants and ranges can use.
    std::size_t Helpers(int participants, std::int64_t ranges) const {
        const std::int64_t useful = std::min<std::int64_t>(participants, ranges) - 1;
        return std::min(slots_.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, useful)));
    }
    // Wakes up to WakesPerWaker sleeping workers from `from` on, below
    // `helpers`; each woken worker wakes more, so that waking many costs no
    // one thread many calls. The waker clears the mark, so each sleeper is
    // woken once.
    void WakeSleepers(std::size_t from, std::size_t helpers) {
        int woken = 0;
        for (std::size_t w = from; w < helpers && woken < WakesPerWaker; ++w) {
            if (!slots_[w].sleeping.load(std::memory_order_seq_cst) ||
                !slots_[w].sleeping.exchange(false, std::memory_order_seq_cst))
                continue;
            // A worker marked sleeping holds the lock until it sleeps, so the
            // wake waits for that. Taken for each one: a worker may mark
            // itself after an earlier wake of this call, when the job it saw
            // was a newer one without it, and it would sleep through the wake.
            { const std::lock_guard<std::mutex> lock(mutex_); }
            slots_[w].jobCame.notify_one();
            ++woken;
        }
    }
    // Until a job newer than `seen` comes that worker w takes part in: its
    // generation; none when stopping. A job counts once its claims are open:
    // they open after its participants are written, so the count read is
    // this job's or a newer one's. A newer one's may make a worker join or
    // leave a job it need not, which costs only time.
    std::optional<std::uint32_t> AwaitJob(std::size_t w, std::uint32_t seen) {
        std::uint32_t found = seen;  // the job mine() took part in
        const auto mine = [&] {
            const std::uint64_t claim = claims_.load(std::memory_order_seq_cst);
            if (GenerationOf(claim) == seen || static_cast<std::uint32_t>(claim) == Closed ||
                w + 1 >= static_cast<std::size_t>(participants_.load(std::memory_order_relaxed)))
                return false;
            found = GenerationOf(claim);
            return true;
        };
        if (WatchFor(mine)) return found;
        Slot& slot = slots_[w];
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Marked anew for each wait: a waker clears the mark.
            slot.sleeping.store(true, std::memory_order_seq_cst);
            if (stopping_ || mine()) break;
            slot.jobCame.wait(lock);
        }
        slot.sleeping.store(false, std::memory_order_relaxed);
        if (stopping_) return std::nullopt;
        lock.unlock();
        // Woken for a job: wakes more workers for it while it has ranges left.
        const std::uint64_t claim = claims_.load(std::memory_order_seq_cst);
        const std::int64_t ranges = ranges_.load(std::memory_order_acquire);
        if (GenerationOf(claim) == found && static_cast<std::int64_t>(static_cast<std::uint32_t>(claim)) < ranges)
            WakeSleepers(w + 1, Helpers(participants_.load(std::memory_order_relaxed), ranges));
        return found;
    }
    // On the starter: each worker in turn, until the pool stops. A worker the
    // system will not start leaves its slot empty, and the loops run on the
    // threads there are.
    void StartWorkers() {
        for (std::size_t w = 0; w < slots_.size(); ++w) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) return;
            }
            try {
                workers_.emplace_back([this, w] { Work(w); });
            } catch (const std::system_error&) {
                return;
            }
        }
    }
    void Work(std::size_t w) {
        std::uint32_t seen = 0;
        while (const std::optional<std::uint32_t> generation = AwaitJob(w, seen)) {
            seen = *generation;
            TakeRanges(seen);
        }
    }

    // A worker's mark and where it sleeps, on a cache line of its own.
    struct alignas(CacheLine) Slot {
        std::atomic<bool> sleeping{false};
        std::condition_variable jobCame;
    };

    std::vector<Slot> slots_;
    std::vector<std::thread> workers_;  // filled by the starter alone, read once it is joined
    std::thread starter_;
    std::mutex mutex_;
    std::condition_variable jobDone_;  // the caller sleeps on it
    bool stopping_ = false;
    std::uint32_t generation_ = 0;  // the caller's count of jobs
    std::atomic<const std::function<void(std::int64_t)>*> job_{nullptr};
    std::atomic<std::int64_t> ranges_{0};
    // The job's first exception, kept by whichever thread sets failing_
    // first and read by the caller once every range is done.
    std::atomic<bool> failing_{false};
    std::exception_ptr failure_;
    // Each on a cache line of its own: workers watch and take claims while
    // others report ranges done, and the waker reads who sleeps.
    alignas(CacheLine) std::atomic<std::uint64_t> claims_{0};
    alignas(CacheLine) std::atomic<std::int64_t> done_{0};
    alignas(CacheLine) std::atomic<bool> callerSleeping_{false};
    std::atomic<int> participants_{0};
};

// Asked once: the system answers by reading a file, which would cost more
// than many a loop it is asked for.
int HardwareThreads() {
    static const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return threads;
}

std::mutex poolMutex;
std::unique_ptr<ThreadPool> pool;
std::atomic<int> requestedThreads{0};
std::atomic<int> threadLimit{0};  // 0: none
// A loop inside a loop's body runs on the thread that reached it.
thread_local bool insideLoop = false;
// Marks the thread as inside a loop's body until the body returns or throws.
struct InsideLoop {
    InsideLoop() { insideLoop = true; }
    ~InsideLoop() { insideLoop = false; }
    InsideLoop(const InsideLoop&) = delete;
    InsideLoop& operator=(const InsideLoop&) = delete;
};

// A pool of at least `threads` threads, under poolMutex. A loop uses as
// many of them as it asks for; the others sleep.
void MakePool(int threads) {
    if (pool && pool->Threads() >= threads) return;
    pool.reset();
    pool = std::make_unique<ThreadPool>(threads);
}

std::int64_t Ranges(std::int64_t count, std::int64_t block) { return count <= 0 ? 0 : (count + block - 1) / block; }

void RunRanges(std::int64_t ranges, const std::function<void(std::int64_t)>& range) {
    if (ranges == 0) return;
    if (ranges == 1 || insideLoop) {
        for (std::int64_t r = 0; r < ranges; ++r) range(r);
        return;
    }
    std::lock_guard<std::mutex> lock(poolMutex);  // one loop at a time
    const int threads = LoopThreads();
    if (threads == 1) {
        for (std::int64_t r = 0; r < ranges; ++r) range(r);
        return;
    }
    MakePool(threads);
    const std::function<void(std::int64_t)> marked = [&](std::int64_t r) {
        const InsideLoop inside;
        range(r);
    };
    pool->Run(ranges, marked, threads);
}

}  // namespace

void SetSolverThreads(int threads) { requestedThreads = std::max(0, threads); }

void StartSolverThreads(int threads) {
    const int started = std::min(threads, SolverThreads());
    if (started <= 1) return;
    const std::lock_guard<std::mutex> lock(poolMutex);
    MakePool(started);
}

int SolverThreads() {
    const int requested = requestedThreads;
    return requested > 0 ? requested : HardwareThreads();
}

int ThreadsForWork(double work, int threads) {
    const int most = std::max(1, threads);
    if (!(work >= 2 * WorkPerThread)) return 1;  // NaN included
    if (work >= most * WorkPerThread) return most;
    return static_cast<int>(work / WorkPerThread);
}

ThreadLimit::ThreadLimit(int threads) : enclosing_(threadLimit) {
    const int limit = std::max(1, threads);
    threadLimit = enclosing_ > 0 ? std::min(enclosing_, limit) : limit;
}

ThreadLimit::~ThreadLimit() { threadLimit = enclosing_; }

int LoopThreads() {
    const int limit = threadLimit;
    const int threads = SolverThreads();
    return limit > 0 ? std::min(limit, threads) : threads;
}

void ParallelFor(std::int64_t count, std::int64_t block,
                 const std::function<void(std::int64_t first, std::int64_t last)>& body) {
    RunRanges(Ranges(count, block), [&](std::int64_t r) { body(r * block, std::min(count, (r + 1) * block)); });
}

double ParallelSum(std::int64_t count, std::int64_t block,
                   const std::function<double(std::int64_t first, std::int64_t last)>& part) {
    double sum = 0;
    for (double p : ParallelParts(count, block, part)) sum += p;
    return sum;
}

}  // namespace torlek::solver
