#pragma once
// A whole run over a script, its listing and result files kept in memory;
// and TORLEK's script for the window's default plate, a line at a time.

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run/solver_run.h"

namespace torlek::solver::test {

struct ListingRun {
    RunStatus status = RunStatus::Failed;
    std::string listing;
    std::map<std::string, std::string> files;
    std::shared_ptr<const RunSummary> summary;  // of a good run that solved
    stage::Failed failure;                      // of a failed run
};

inline ListingRun RunListing(const std::string& script) {
    std::istringstream input(script);
    std::ostringstream listing;
    std::map<std::string, std::stringbuf> buffers;
    const OpenBeside openBeside = [&](const std::string& name) -> std::unique_ptr<std::ostream> {
        return std::make_unique<std::ostream>(&buffers[name]);
    };
    ListingRun run;
    RunOptions options;
    options.report = [&](const RunEvent& event) {
        if (const auto* good = std::get_if<stage::Succeeded>(&event)) run.summary = good->summary;
        if (const auto* bad = std::get_if<stage::Failed>(&event)) run.failure = *bad;
    };
    run.status = RunScript(input, listing, openBeside, options);
    run.listing = listing.str();
    for (const auto& [name, buffer] : buffers) run.files[name] = buffer.str();
    return run;
}

// TORLEK's script for its window's defaults (tests/fixtures/defaults.inp):
// 1 x 1, 182, size 0.1, 210 GPa, nu 0.3, pulled at 10 MPa.
inline std::vector<std::string> DefaultPlateLines() {
    return {"finish",
            "/clear",
            "/prep7",
            "et,1,182",
            "mp,ex,1,210000000000",
            "mp,nuxy,1,0.3",
            "blc5,0,0,1,1",
            "lesize,all,0.1",
            "mshape,0",
            "mshkey,1",
            "amesh,all",
            "dl,1,,all,",
            "sfl,3,pres,-10000000",
            "finish",
            "/solu",
            "solve",
            "save"};
}

// The default plate's script with script line `line` (1-based) replaced;
// an empty text leaves the line blank.
inline std::string DefaultPlateWith(std::vector<std::pair<int, std::string>> replaced) {
    std::vector<std::string> lines = DefaultPlateLines();
    std::string script;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        for (const auto& [line, text] : replaced)
            if (line == static_cast<int>(k) + 1) lines[k] = text;
        script += lines[k] + "\r\n";
    }
    return script;
}

// The listing's error line, without its line end; empty where it has none.
inline std::string ErrorLine(const std::string& listing) {
    const std::size_t at = listing.find(" *** ERROR *** ");
    if (at == std::string::npos) return "";
    return listing.substr(at, listing.find('\n', at) - at);
}

}  // namespace torlek::solver::test
