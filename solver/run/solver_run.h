#pragma once
// One run of the reference solver over a script: the echo, the commands
// carried out, the summary of the solution in the listing, and the result
// files beside it.

#include <ctime>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "run/plate_analysis.h"
#include "script/plate_script.h"

namespace torlek::solver {

constexpr const char* ResultVtuName = "file.vtu";
constexpr const char* ResultSvgName = "file.svg";

// Opens a file beside the listing for writing, binary; throws
// std::runtime_error naming it when it cannot.
using OpenBeside = std::function<std::unique_ptr<std::ostream>(const std::string& name)>;

// The result files beside the listing: opened, put in place once complete
// (returns the name the file has then), and, at the end, an earlier run's
// file the run did not write moved aside (returns its new name, empty when
// there was none, RemovedEarlier or KeptEarlier where it could not be moved).
struct BesideFiles {
    OpenBeside open;
    std::function<std::string(const std::string& name)> place;
    std::function<std::string(const std::string& name)> setAside;
};

// A step of the run as it goes, for the caller to show.
enum class RunStage {
    ScriptRead,   // count: the script's lines
    Meshed,       // count: nodes, count2: elements
    Iteration,    // count: the solve's iteration
    Solved,       // text: the method; the stresses are worked out too
    FileWritten,  // file: its name
    FileBeside,   // file: the name it has beside the one another program holds; text: that one
    MovedAside,   // file: the earlier run's result, text: the name it has now
    Succeeded,    //
    Failed,       // line, text: the script line and the cause (text2: the line's command)
    Stopped,      // a newer run asked this one to stop
};

struct RunEvent {
    RunEvent(RunStage stage_, int line_ = 0, long long count_ = 0, long long count2_ = 0, std::string text_ = {},
             std::string text2_ = {}, std::string file_ = {})
        : stage(stage_),
          line(line_),
          count(count_),
          count2(count2_),
          text(std::move(text_)),
          text2(std::move(text2_)),
          file(std::move(file_)) {}
    RunStage stage;
    int line = 0;
    long long count = 0;
    long long count2 = 0;
    std::string text;
    std::string text2;
    std::string file;
};

// Puts the complete file `from` in place of `to` (replacing it); false when
// it cannot (another program holds `to`).
using ReplaceFile = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct RunOptions {
    MethodChoice method = MethodChoice::Automatic;
    // Written at the top of the listing, before the script's echo: how the
    // run was started, where the caller has something to say about it.
    std::string listingHeading;
    // Names the run (RunName()) in the VTU's field data and the picture's
    // title; empty: neither names it.
    std::string runName;
    // Each step as it goes; may be empty.
    std::function<void(const RunEvent&)> report;
    // Asked between stages and between iterations: true stops the run there,
    // and it writes nothing more. May be empty.
    std::function<bool()> stopRequested;
    // Empty: std::filesystem::rename.
    ReplaceFile replaceFile;
};

enum RunStatus { RunSucceeded = 0, RunFailed = 1, RunWasStopped = 2 };

// The listing's suffix for the name a result is moved aside under when a run
// that did not write it ends: file.vtu becomes file.earlier-run.vtu.
constexpr const char* EarlierRunTag = "earlier-run";
// What BesideFiles::setAside returns for an earlier result that another
// program holds: removed where the system allows it, kept otherwise.
constexpr const char* RemovedEarlier = "*removed*";
constexpr const char* KeptEarlier = "*kept*";

// The run's name: when it started (local time, "2026-12-25 01:02:03") and
// the values the script's fields give (element type, material, rectangle,
// element size, load): "started 2026-12-25 01:02:03; et,1,182; ...".
std::string RunName(const std::string& scriptBytes, std::time_t started);

// The whole file, read and closed; false when it cannot be opened.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);

// Reads the script, echoes it numbered, carries out its commands and writes
// the summary. The first error ends the run with an error line naming the
// script line and the cause. A script without commands (empty, or only
// blank lines and comments) fails the run with an error line saying so.
RunStatus RunScript(std::istream& script, std::ostream& listing, const OpenBeside& openBeside,
                    const RunOptions& options);
RunStatus RunScript(std::istream& script, std::ostream& listing, const BesideFiles& beside, const RunOptions& options);

// RunScript over files: the listing is written in text mode (CR LF line ends
// on Windows) and the result files beside it. A script that cannot be read
// fails the run with an error line in the listing; a listing that cannot be
// created throws std::runtime_error naming it.
RunStatus RunScriptFile(const std::filesystem::path& scriptPath, const std::filesystem::path& listingPath,
                        const RunOptions& options);

// RunScriptFile over a script already read whole (`script` false: it could
// not be read). Each result file is written under a temporary name beside
// the listing and moved into place when complete; where the file in place
// cannot be replaced, the new one stays beside it under a name with the
// run's start time, and the listing gives it. At the end of a run that did
// not stop, every result file it did not write is moved aside to
// file.earlier-run.vtu (.svg), and the listing says so.
RunStatus RunReadScript(const std::string* script, const std::filesystem::path& scriptPath,
                        const std::filesystem::path& listingPath, const RunOptions& options);

}  // namespace torlek::solver
