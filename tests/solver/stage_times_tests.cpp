// The table of stage times that ends a good run's listing: a row for each
// stage the run went through, in the order they ran, and their times adding
// up to the whole run's.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/solver_run.h"
#include "run/stage_times.h"

namespace torlek::solver {
namespace {

// The rows may fall short of the whole run by what no stage holds (the
// script's echo, the listing's lines, the summary): by at most the larger of
// SlackSeconds and SlackShare of the whole run. Each figure is rounded to a
// millisecond.
constexpr double SlackSeconds = 0.005;
constexpr double SlackShare = 0.05;
constexpr double RoundingSeconds = 0.0005;

// Each result file is held this long when it is flushed, and the run when
// it has meshed and at the solve's first iteration: each of those stages
// then lasts well beyond the slack, so that a table leaving one out shows.
constexpr auto Hold = std::chrono::milliseconds(60);

class HeldBuffer : public std::stringbuf {
  protected:
    int sync() override {
        std::this_thread::sleep_for(Hold);
        return 0;
    }
};

struct TableRun {
    std::string listing;
    std::vector<StageTime> rows;  // the stages', the whole run's last
    double completed = -1;        // "Run completed in ... s."
};

TableRun RunWithHolds(const std::string& script) {
    std::istringstream input(script);
    std::ostringstream listing;
    std::map<std::string, HeldBuffer> buffers;
    const OpenBeside openBeside = [&](const std::string& name) -> std::unique_ptr<std::ostream> {
        return std::make_unique<std::ostream>(&buffers[name]);
    };
    RunOptions options;
    options.report = [](const RunEvent& event) {
        const auto* iteration = std::get_if<stage::Iteration>(&event);
        if (std::holds_alternative<stage::Meshed>(event) || (iteration && iteration->iteration == 1))
            std::this_thread::sleep_for(Hold);
    };
    EXPECT_EQ(RunScript(input, listing, openBeside, options), RunStatus::Succeeded);
    TableRun run{listing.str(), {}, -1};
    std::istringstream lines(run.listing);
    const std::regex row("  (.*[^ ]) +([0-9]+\\.[0-9]{3}) s");
    const std::regex completed("Run completed in ([0-9]+\\.[0-9]{3}) s\\.");
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (line == StageTimesHeading) {
            inTable = true;
        } else if (line.empty()) {
            inTable = false;
        } else if (inTable) {
            EXPECT_TRUE(std::regex_match(line, match, row)) << line;
            if (!match.empty()) run.rows.push_back({match[1], std::stod(match[2])});
        } else if (std::regex_match(line, match, completed)) {
            run.completed = std::stod(match[1]);
        }
    }
    return run;
}

std::string Script(const char* commands) {
    return std::string(
               "finish\n/clear\n/prep7\net,1,182\nmp,ex,1,200000000000\nmp,nuxy,1,0.3\nblc5,0,0,1,1\n"
               "lesize,all,0.02\nmshape,0\nmshkey,1\namesh,all\ndl,1,,all,\nsfl,3,pres,-1000000\nfinish\n") +
           commands;
}

struct TableCase {
    const char* name;
    std::string script;
    std::vector<std::string> stages;
};

// A run that solves and saves, and one that saves the mesh alone: the rows
// name the stages each went through, and the stages and the rest add up to
// the whole run, which the last line gives too.
TEST(StageTimes, TheTableNamesEachStageAndItsTimesAddUpToTheWholeRun) {
    const std::vector<TableCase> cases = {
        {"solved and saved",
         Script("/solu\nsolve\nsave\n"),
         {stage_name::Meshing, stage_name::Solve, stage_name::Recovery, ResultSvgName, ResultVtuName}},
        {"meshed and saved", Script("save\n"), {stage_name::Meshing, ResultVtuName}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TableRun run = RunWithHolds(c.script);
        ASSERT_EQ(run.rows.size(), c.stages.size() + 1) << run.listing;
        double stages = 0;
        for (std::size_t k = 0; k < c.stages.size(); ++k) {
            EXPECT_EQ(run.rows[k].name, c.stages[k]);
            EXPECT_GE(run.rows[k].seconds, 0);
            stages += run.rows[k].seconds;
        }
        EXPECT_EQ(run.rows.back().name, stage_name::WholeRun);
        const double whole = run.rows.back().seconds;
        EXPECT_EQ(run.completed, whole) << run.listing;
        const double rounding = RoundingSeconds * static_cast<double>(run.rows.size());
        EXPECT_LE(stages, whole + rounding) << run.listing;
        EXPECT_LE(whole - stages, std::max(SlackSeconds, SlackShare * whole) + rounding) << run.listing;
    }
}

// The refinement, where one ran, is a row of its own after the solve's,
// taken out of the solve's time; a stage that runs again adds to its row.
TEST(StageTimes, ARefinementHasARowOfItsOwnAndAStageRunAgainAddsToItsRow) {
    PlateResults refined;
    refined.meshSeconds = 0.25;
    refined.solveSeconds = 2;
    refined.refinement.steps = 2;
    refined.refinement.seconds = 0.5;
    refined.recoverySeconds = 0.125;
    PlateResults plain = refined;
    plain.refinement = {};

    StageTimes times;
    times.AddAnalysis(refined);
    times.Add(ResultSvgName, 0.0625);
    times.AddAnalysis(plain);
    const std::vector<std::pair<std::string, double>> expected = {{stage_name::Meshing, 0.5},
                                                                  {stage_name::Solve, 1.5 + 2},
                                                                  {stage_name::Refinement, 0.5},
                                                                  {stage_name::Recovery, 0.25},
                                                                  {ResultSvgName, 0.0625}};
    ASSERT_EQ(times.Rows().size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(times.Rows()[k].name, expected[k].first);
        EXPECT_EQ(times.Rows()[k].seconds, expected[k].second) << expected[k].first;
    }

    StageTimes unrefined;
    unrefined.AddAnalysis(plain);
    std::ostringstream table;
    PrintStageTimes(table, unrefined, 3);
    EXPECT_EQ(table.str(),
              "\nSTAGE TIMES\n"
              "  Meshing                      0.250 s\n"
              "  Solve                        2.000 s\n"
              "  Stresses and energy error    0.125 s\n"
              "  Whole run                    3.000 s\n");
}

}  // namespace
}  // namespace torlek::solver
