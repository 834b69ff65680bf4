#include "platform/run_watch.h"

namespace torlek::solver {
namespace {

// One run at a time in a process; read by the solve's own thread only.
const RunWatch* current = nullptr;

}  // namespace

WatchedRun::WatchedRun(const RunWatch& watch) { current = &watch; }

WatchedRun::~WatchedRun() { current = nullptr; }

void StopPoint() {
    if (current && current->stopRequested && current->stopRequested()) throw RunStopped{};
}

void IterationPoint(int iteration) {
    if (current && current->iteration) current->iteration(iteration);
    StopPoint();
}

}  // namespace torlek::solver
