#pragma once
// The time a stage of the run takes, on the steady clock.

#include <chrono>

namespace torlek::solver {

class Stopwatch {
  public:
    // Seconds since the watch started or last lapped.
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    // Seconds since the watch started or last lapped; the next lap starts now,
    // so laps one after another leave no time between them uncounted.
    double Lap() {
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - start_).count();
        start_ = now;
        return seconds;
    }

  private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
};

}  // namespace torlek::solver
