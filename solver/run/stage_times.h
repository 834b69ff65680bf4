#pragma once
// How long each stage of a run took: the table that ends a good run's
// listing.

#include <ostream>
#include <string>
#include <vector>

#include "run/plate_analysis.h"

namespace torlek::solver {

// The table's rows, as the listing names them; a result file's row is the
// file's name.
namespace stage_name {
constexpr const char* Meshing = "Meshing";
constexpr const char* Solve = "Solve";
constexpr const char* Refinement = "Refinement";
constexpr const char* Recovery = "Stresses and energy error";
constexpr const char* WholeRun = "Whole run";
}  // namespace stage_name

// The table's heading.
constexpr const char* StageTimesHeading = "STAGE TIMES";

struct StageTime {
    std::string name;
    double seconds = 0;
};

class StageTimes {
  public:
    // Adds `seconds` to the stage `name`: a row of its own the first time it
    // runs, the same row when it runs again.
    void Add(const std::string& name, double seconds);
    // An analysis's stages: its meshing, its solve, the refinement where one
    // ran (apart from the solve), its stresses and energy error.
    void AddAnalysis(const PlateResults& results);
    // In the order the stages first ran.
    const std::vector<StageTime>& Rows() const { return rows_; }

  private:
    std::vector<StageTime> rows_;
};

// The table: a row for each stage, then the whole run's. What no stage
// holds (the script's echo, the listing's lines, the summary) is the whole
// run's time less the rows'.
void PrintStageTimes(std::ostream& out, const StageTimes& times, double wholeSeconds);

}  // namespace torlek::solver
