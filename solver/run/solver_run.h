#pragma once
// One run of the reference solver over a script: the echo, the commands
// carried out, the summary of the solution in the listing, and the result
// files beside it.

#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <variant>

#include "platform/block_output.h"
#include "run/plate_analysis.h"
#include "run/run_name.h"
#include "run/run_summary.h"

namespace torlek::solver {

constexpr const char* ResultVtuName = "file.vtu";
constexpr const char* ResultSvgName = "file.svg";

// The listing's suffix for the name a result is moved aside under when a run
// that did not write it ends: file.vtu becomes file.earlier-run.vtu.
constexpr const char* EarlierRunTag = "earlier-run";

// What became of an earlier run's result file that this run did not write.
enum class EarlierResult {
    None,        // there was none
    MovedAside,  // moved aside to file.earlier-run.vtu (.svg)
    Removed,     // another program holds it, so it could not be moved: removed
    Kept,        // another program holds it and it could not be removed either: it stays
};

struct SetAside {
    EarlierResult outcome = EarlierResult::None;
    std::string name;  // where MovedAside put it
};

// Opens a file beside the listing for writing, binary; throws
// std::runtime_error naming it when it cannot.
using OpenBeside = std::function<std::unique_ptr<std::ostream>(const std::string& name)>;

// The result files beside the listing: opened, put in place once complete
// (returns the name the file has then), and, at the end, an earlier run's
// file the run did not write set aside.
struct BesideFiles {
    OpenBeside open;
    std::function<std::string(const std::string& name)> place;
    std::function<SetAside(const std::string& name)> setAside;
};

// What each stage of the run reports as it goes, for the caller to show.
// `line` is the script line the stage belongs to.
namespace stage {
struct ScriptRead {
    int lines = 0;
};
struct Meshed {
    int line = 0;
    long long nodes = 0;
    long long elements = 0;
};
struct Iteration {
    int line = 0;
    int iteration = 0;
};
struct Solved {  // the stresses and the energy error are worked out too
    int line = 0;
    std::string method;
};
struct FileWritten {
    int line = 0;
    std::string file;  // the name it has
};
struct FileBeside {  // another program holds the result file in place
    int line = 0;
    std::string held;    // the file in place
    std::string placed;  // the new one's name beside it
};
struct EarlierSetAside {
    std::string file;  // the earlier run's result
    SetAside what;
};
struct Succeeded {
    // The model and the listing's figures; null where the script solved nothing.
    std::shared_ptr<const RunSummary> summary;
};
struct Failed {
    int line = 0;         // 0: before any command (the script could not be read)
    std::string cause;    // as the listing's error line gives it
    std::string command;  // the line's text, control characters shown escaped, a long one cut (CutText)
};
struct Stopped {};  // a newer run asked this one to stop
}  // namespace stage

using RunEvent =
    std::variant<stage::ScriptRead, stage::Meshed, stage::Iteration, stage::Solved, stage::FileWritten,
                 stage::FileBeside, stage::EarlierSetAside, stage::Succeeded, stage::Failed, stage::Stopped>;

// Puts the complete file `from` in place of `to` (replacing it); false when
// it cannot (another program holds `to`).
using ReplaceFile = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct RunOptions {
    MethodChoice method = MethodChoice::Automatic;
    // Written at the top of the listing, before the script's echo: how the
    // run was started, where the caller has something to say about it.
    std::string listingHeading;
    // Named in the VTU's field data and the picture's title; empty: neither
    // names the run. Its texts hold the script's bytes.
    RunName runName;
    // The system code page's bytes as UTF-8, for the script's texts that the
    // result files (UTF-8) carry, where those bytes are not UTF-8 already.
    // Empty: each sequence that is not UTF-8 becomes U+FFFD (Utf8Text).
    ToUtf8 toUtf8;
    // Each stage as it goes; may be empty.
    std::function<void(const RunEvent&)> report;
    // Asked between stages and between iterations: true stops the run there,
    // and it writes nothing more. May be empty.
    std::function<bool()> stopRequested;
    // Empty: std::filesystem::rename.
    ReplaceFile replaceFile;
    // Makes a result file, under its temporary name, as a sink of whole
    // blocks. Empty: NewFileSink.
    std::function<BlockSink(const std::filesystem::path& path)> createFile;
};

enum class RunStatus { Succeeded, Failed, Stopped };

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
