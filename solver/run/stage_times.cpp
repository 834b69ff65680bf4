#include "run/stage_times.h"

#include <algorithm>

#include "platform/listing_text.h"

namespace torlek::solver {

void StageTimes::Add(const std::string& name, double seconds) {
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const StageTime& r) { return r.name == name; });
    if (row != rows_.end())
        row->seconds += seconds;
    else
        rows_.push_back({name, seconds});
}

void StageTimes::AddAnalysis(const PlateResults& results) {
    // The refinement runs within the solve's time, and is taken out of it.
    const RefinementRun& refinement = results.refinement;
    Add(stage_name::Meshing, results.meshSeconds);
    Add(stage_name::Solve, results.solveSeconds - refinement.seconds);
    if (refinement.steps > 0) Add(stage_name::Refinement, refinement.seconds);
    Add(stage_name::Recovery, results.recoverySeconds);
}

void PrintStageTimes(std::ostream& out, const StageTimes& times, double wholeSeconds) {
    out << '\n' << StageTimesHeading << '\n';
    for (const StageTime& row : times.Rows()) PrintLine(out, "  %-26s%8.3f s", row.name.c_str(), row.seconds);
    PrintLine(out, "  %-26s%8.3f s", stage_name::WholeRun, wholeSeconds);
}

}  // namespace torlek::solver
