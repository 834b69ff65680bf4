#pragma once
// The name a run gives itself in the listing's heading, file.vtu and
// file.svg, so that each says which run it came from.

#include <ctime>
#include <string>
#include <vector>

namespace torlek::solver {

struct RunName {
    std::string started;              // local time, "2026-12-25 01:02:03"; empty where not given
    std::vector<std::string> values;  // the script's lines that give the plate's values, as the listing shows them

    bool Empty() const { return started.empty() && values.empty(); }
    // "started 2026-12-25 01:02:03; et,1,182; mp,ex,1,2e11; ...": the listing's and file.vtu's text.
    std::string Text() const;
};

// The name of a run of `scriptBytes` started at `started`: the time and the
// lines of the commands that give the values (element type, material,
// rectangle, element size, load).
RunName NameOfRun(const std::string& scriptBytes, std::time_t started);

}  // namespace torlek::solver
