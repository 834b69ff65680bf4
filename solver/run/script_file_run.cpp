// The run over files (solver_run.h): the script read whole, the listing
// and the result files in one folder, each result put in place when whole.

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "run/solver_run.h"

namespace torlek::solver {

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

RunStatus RunScriptFile(const std::filesystem::path& scriptPath, const std::filesystem::path& listingPath,
                        const RunOptions& options) {
    std::string script;
    const bool read = ReadWholeFile(scriptPath, script);
    return RunReadScript(read ? &script : nullptr, scriptPath, listingPath, options);
}

RunStatus RunReadScript(const std::string* script, const std::filesystem::path& scriptPath,
                        const std::filesystem::path& listingPath, const RunOptions& options) {
    std::ofstream listing(listingPath, std::ios::trunc);
    if (!listing) throw std::runtime_error("cannot write " + listingPath.string());
    listing << options.listingHeading;
    listing.flush();
    if (!script) {
        listing << " *** ERROR *** Cannot open input file " << scriptPath.string() << "\n";
        listing.flush();
        if (options.report) options.report(stage::Failed{0, "cannot open input file " + scriptPath.string(), {}});
        return RunStatus::Failed;
    }
    const std::filesystem::path folder = listingPath.parent_path();
    const ReplaceFile replace = options.replaceFile
                                    ? options.replaceFile
                                    : [](const std::filesystem::path& from, const std::filesystem::path& to) {
                                          std::error_code error;
                                          std::filesystem::rename(from, to, error);
                                          return !error;
                                      };
    const auto writing = [&](const std::string& name) { return folder / (name + ".writing"); };
    // file.vtu with a tag before its extension: file.<tag>.vtu.
    const auto tagged = [](const std::string& name, const std::string& tag) {
        const std::size_t dot = name.rfind('.');
        return name.substr(0, dot) + "." + tag + name.substr(dot);
    };
    const std::time_t started = std::time(nullptr);
    char stamp[32] = "new";
    if (const std::tm* local = std::localtime(&started)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", local);

    const auto create = options.createFile ? options.createFile : NewFileSink;
    BesideFiles beside;
    // Written in large blocks, each in one call to the system.
    beside.open = [&](const std::string& name) -> std::unique_ptr<std::ostream> {
        const std::filesystem::path path = writing(name);
        std::error_code error;
        std::filesystem::remove(path, error);  // left by a run that was cut off
        return std::make_unique<BlockStream>(create(path));
    };
    beside.place = [&](const std::string& name) {
        if (replace(writing(name), folder / name)) return name;
        const std::string besideName = tagged(name, stamp);
        if (replace(writing(name), folder / besideName)) return besideName;
        throw std::runtime_error("cannot put " + name + " in place, nor beside it as " + besideName);
    };
    beside.setAside = [&](const std::string& name) {
        std::error_code error;
        if (!std::filesystem::exists(folder / name, error)) return SetAside{};
        const std::string aside = tagged(name, EarlierRunTag);
        if (replace(folder / name, folder / aside)) return SetAside{EarlierResult::MovedAside, aside};
        // Held open by another program: it cannot be moved, so it is removed
        // where the system allows that, and named in the listing otherwise.
        if (std::filesystem::remove(folder / name, error)) return SetAside{EarlierResult::Removed, {}};
        return SetAside{EarlierResult::Kept, {}};
    };
    std::istringstream scriptStream(*script);
    RunStatus status;
    try {
        status = RunScript(scriptStream, listing, beside, options);
    } catch (...) {
        for (const char* name : {ResultVtuName, ResultSvgName}) {
            std::error_code error;
            std::filesystem::remove(writing(name), error);
        }
        throw;
    }
    for (const char* name : {ResultVtuName, ResultSvgName}) {
        std::error_code error;
        std::filesystem::remove(writing(name), error);
    }
    return status;
}

}  // namespace torlek::solver
