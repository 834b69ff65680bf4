#pragma once
// The caller's watch over a run: the solve reports each iteration here, and a
// stop the caller asks for ends the run at its next step (between stages and
// between iterations) by RunStopped.

#include <functional>

namespace torlek::solver {

// Not a std::exception, so that nothing on the way (the fall-back from one
// method to another, the script's error lines) takes it for a failure.
struct RunStopped {};

// What the run's caller gives: the iterations as they go, and whether it
// asks the run to stop. Either may be empty.
struct RunWatch {
    std::function<void(int iteration)> iteration;
    std::function<bool()> stopRequested;
};

// Installs `watch` for the process's run while it lives.
class WatchedRun {
  public:
    explicit WatchedRun(const RunWatch& watch);
    ~WatchedRun();
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;
};

// Throws RunStopped when the caller asks the run to stop.
void StopPoint();
// Reports iteration `iteration` of the solve, then StopPoint().
void IterationPoint(int iteration);

}  // namespace torlek::solver
