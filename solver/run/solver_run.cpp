#include "run/solver_run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/parallel_for.h"
#include "results/svg_picture.h"
#include "results/vtu_file.h"
#include "run/listing_text.h"
#include "platform/run_watch.h"

namespace torlek::solver {
namespace {

constexpr double Mebibyte = 1024.0 * 1024;
// The listing has a line for every tenth iteration of the solve.
constexpr int IterationsPerListingLine = 10;

const char* const LineNames[RectangleLineCount] = {"1 (bottom)", "2 (right)", "3 (top)", "4 (left)"};

// A line of the listing, printf-style as Printed.
void Print(std::ostream& out, const char* format, ...) TORLEK_PRINTF_STYLE(2, 3);
void Print(std::ostream& out, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    out << VPrinted(format, arguments) << '\n';
    va_end(arguments);
}

void PrintLocation(std::ostream& out, const char* what, double value, const char* unit, const Location& where) {
    Print(out, "  %-22s %.6e %s at node %d (x = %.6g, y = %.6g)", what, value, unit, where.node + 1, where.at.x,
          where.at.y);
}

void PrintModel(std::ostream& out, const PlateModel& model, const PlateResults& results) {
    const Rectangle& r = results.plate.rectangle;
    const UniformGrid& grid = results.plate.grid;
    out << "\nMODEL\n";
    Print(out, "  Element type 1:        %d (%s), %s", results.element->number, results.element->name,
          results.element->description);
    Print(out, "  Material 1:            EX = %.6e Pa, NUXY = %.6g", results.material.youngsModulus,
          results.material.poissonRatio);
    Print(out, "  Area 1:                rectangle, centre (%.6g, %.6g), width %.6g, height %.6g", r.centerX, r.centerY,
          r.width, r.height);
    if (model.elementSize)
        Print(out, "  Divisions:             %lld on lines 1 and 3, %lld on lines 2 and 4 (element size %.6g)",
              static_cast<long long>(grid.nx), static_cast<long long>(grid.ny), *model.elementSize);
    else
        Print(out, "  Divisions:             %lld on lines 1 and 3, %lld on lines 2 and 4 (default, no size given)",
              static_cast<long long>(grid.nx), static_cast<long long>(grid.ny));
    Print(out, "  Mesh:                  mapped, %zu nodes, %zu elements", results.plate.mesh.nodes.size(),
          results.plate.mesh.ElementCount());
    for (int line = 0; line < RectangleLineCount; ++line) {
        const LineRestraint& restraint = model.restraints[line];
        if (restraint.ux || restraint.uy)
            Print(out, "  Restraint:             line %s, %s held at zero", LineNames[line],
                  restraint.ux && restraint.uy ? "UX and UY"
                  : restraint.ux               ? "UX"
                                               : "UY");
    }
    for (const LoadedEdge& edge : results.loadedEdges)
        Print(out, "  Load:                  line %s, pressure %.6e Pa%s", LineNames[edge.line - 1], edge.pressure,
              edge.pressure < 0 ? " (a pull)" : "");
}

void PrintResults(std::ostream& out, const PlateResults& results) {
    out << "\nSOLUTION\n";
    Print(out, "  Method:                %s", results.solution.methodText.c_str());
    if (!results.methodNote.empty()) Print(out, "  Why this method:       %s", results.methodNote.c_str());
    if (results.solution.method == SolveMethod::Multigrid)
        Print(out, "  Iterations:            %d", results.solution.iterations);
    else
        Print(out, "  Refinement:            one step with the factor changed the displacements by %.1e of the largest",
              results.solution.roundOffShare);
    const SolutionCheck& check = results.check;
    Print(out, "  Residual:              |f - K u| / |f| = %.2e (limit %.2e, from the tolerance and round-off)",
          check.RelativeResidual(), check.load > 0 ? check.residualLimit / check.load : check.residualLimit);
    Print(out, "  Threads:               %d", results.threads);
    Print(out, "  Solve time:            %.3f s (assembly and solution)", results.solveSeconds);
    // The estimate of the method that gave the answer: the direct solve's where the multigrid gave way to it.
    const double estimate =
        results.solution.method == SolveMethod::Direct ? results.size.directBytes : results.size.bytes;
    Print(out, "  Memory:                estimated peak %.1f MiB, budget %.1f MiB", estimate / Mebibyte,
          results.size.budget / Mebibyte);

    out << "\nDISPLACEMENTS (m)\n";
    PrintLocation(out, "Largest displacement:", results.largestDisplacement, "m", results.largestDisplacementAt);
    for (const LoadedEdge& edge : results.loadedEdges) {
        Print(out, "  Loaded line %s, displacement along its outward normal:", LineNames[edge.line - 1]);
        Print(out, "    least %.6e m, mean %.6e m, largest %.6e m", edge.normalDisplacement.least,
              edge.normalDisplacement.mean, edge.normalDisplacement.largest);
    }

    out << "\nREACTIONS (N)\n";
    Print(out, "  Sum of reactions:      FX = %.9e, FY = %.9e", check.reactionSum[0], check.reactionSum[1]);
    Print(out, "  Applied load:          FX = %.9e, FY = %.9e", check.appliedLoad[0], check.appliedLoad[1]);
    Print(out,
          "  Balance:               relative difference %.2e (limit %.2e, from the tolerance and round-off): "
          "balanced",
          check.RelativeImbalance(), check.RelativeImbalanceLimit());

    out << "\nSTRESSES (Pa; each element's, extrapolated from its Gauss points to its nodes, averaged at each node)\n";
    for (const LoadedEdge& edge : results.loadedEdges) {
        Print(out, "  Loaded line %s, means along its length:", LineNames[edge.line - 1]);
        Print(out, "    SY %.6e Pa, SEQV %.6e Pa", edge.meanSY, edge.meanVonMises);
    }
    PrintLocation(out, "Largest SY:", results.largestSY, "Pa", results.largestSYAt);
    PrintLocation(out, "Largest SEQV:", results.largestVonMises, "Pa", results.largestVonMisesAt);

    const EnergyError& error = results.energyError;
    out << "\nMESH QUALITY\n";
    Print(out, "  Energy error SEPC:     %.3g %% (error energy %.6e J against strain energy %.6e J, per unit",
          error.Percent(), error.errorEnergy, error.strainEnergy);
    out << "                         thickness): how far the element stresses jump from the averaged, continuous\n"
           "                         field. It falls as the mesh is refined; refine where the stresses vary most.\n";
}

std::string SvgTitle(const PlateResults& results, const std::string& runName) {
    std::string title =
        Printed("%s，%lld × %lld 个单元", results.element->name, static_cast<long long>(results.plate.grid.nx),
                static_cast<long long>(results.plate.grid.ny));
    for (const LoadedEdge& edge : results.loadedEdges)
        title += Printed("，第 %d 条线上压力 %g MPa", edge.line, edge.pressure / 1e6);
    // The run's name reads "started <time>; <values>" as in the listing.
    const std::string started = "started ";
    if (runName.rfind(started, 0) == 0)
        title += "；运行开始于 " + runName.substr(started.size());
    else if (!runName.empty())
        title += "；运行 " + runName;
    return title;
}

// What the estimate accepted, the system may still not give (other
// programs hold memory, or the address space is fragmented): the run ends
// naming the model's size rather than crashing.
template <typename Work>
void WithinMemory(const std::optional<ModelSize>& size, Work work) {
    try {
        work();
    } catch (const std::bad_alloc&) {
        if (!size) throw std::runtime_error("out of memory");
        throw std::runtime_error(
            Printed("out of memory: the model of %.0f elements (%lld x %lld divisions) could not be given the "
                    "memory it needs (about %.1f MiB estimated, budget %.1f MiB); close other programs or use a "
                    "larger element size",
                    size->elements, static_cast<long long>(size->grid.nx), static_cast<long long>(size->grid.ny),
                    size->bytes / Mebibyte, size->budget / Mebibyte));
    }
}

ResultSet ResultsOf(const PlateResults& results) {
    return {&results.plate.mesh, &results.solution.displacements, &results.stresses};
}

}  // namespace

RunStatus RunScript(std::istream& script, std::ostream& listing, const OpenBeside& openBeside,
                    const RunOptions& options) {
    const BesideFiles beside{openBeside, [](const std::string& name) { return name; },
                             [](const std::string&) { return std::string(); }};
    return RunScript(script, listing, beside, options);
}

RunStatus RunScript(std::istream& script, std::ostream& listing, const BesideFiles& beside, const RunOptions& options) {
    const auto runStart = std::chrono::steady_clock::now();
    auto report = [&](RunEvent event) {
        if (options.report) options.report(event);
    };
    RunWatch watch;
    watch.stopRequested = options.stopRequested;
    const ScriptCommand* current = nullptr;
    watch.iteration = [&](int iteration) {
        if (iteration % IterationsPerListingLine == 0) {
            Print(listing, "  line %d: solving, iteration %d", current->line, iteration);
            listing.flush();
        }
        report({RunStage::Iteration, current->line, iteration});
    };
    const WatchedRun watched(watch);
    const std::vector<ScriptCommand> commands = SplitScript(script);
    int lastLine = 0;
    for (const ScriptCommand& command : commands) {
        Print(listing, "%5d  %s", command.line, ShownText(command.text).c_str());
        lastLine = command.line;
    }
    Print(listing, "End of input: %d lines.", lastLine);
    listing << "\nRUN\n";
    listing.flush();
    report({RunStage::ScriptRead, 0, lastLine});

    PlateModel model;
    std::optional<ModelSize> meshSize;  // worked out by amesh
    // From amesh on, the run's loops (the solve's and the result files')
    // use the threads the plate's work pays for.
    std::optional<ThreadLimit> meshThreads;
    std::unique_ptr<PlateResults> results;
    std::vector<std::string> written;
    auto place = [&](const std::string& name) {
        const std::string placed = beside.place(name);
        written.push_back(name);
        if (placed != name) {
            Print(listing, "  line %d: %s is held open by another program: the new one is %s, beside it", current->line,
                  name.c_str(), placed.c_str());
            report({RunStage::FileBeside, current->line, 0, 0, name, {}, placed});
        }
        return placed;
    };
    ScriptActions actions;
    actions.note = [&](const std::string& note) { Print(listing, "  line %d: %s", current->line, note.c_str()); };
    actions.mesh = [&](const PlateModel& meshed) {
        const ModelSize size = EstimateModelSize(meshed, options.method);
        CheckMemoryBudget(size);
        meshSize = size;
        meshThreads.reset();
        meshThreads.emplace(size.threads);
        // They start while the plate is meshed.
        StartSolverThreads(size.threads);
        Print(listing, "  line %d: meshed, %.0f nodes and %.0f elements", current->line, size.nodes, size.elements);
        listing.flush();
        report({RunStage::Meshed, current->line, static_cast<long long>(size.nodes),
                static_cast<long long>(size.elements)});
    };
    actions.solve = [&](const PlateModel& solved) {
        WithinMemory(meshSize, [&] { results = std::make_unique<PlateResults>(AnalysePlate(solved, *meshSize)); });
        Print(listing, "  line %d: solved (%s)", current->line, results->solution.methodText.c_str());
        Print(listing, "  line %d: stresses and the energy error worked out", current->line);
        listing.flush();
        report({RunStage::Solved, current->line, results->solution.iterations, 0, results->solution.methodText});
        StopPoint();
        {
            const std::unique_ptr<std::ostream> svg = beside.open(ResultSvgName);
            WriteSvg(*svg, ResultsOf(*results), results->plate.grid, SvgTitle(*results, options.runName).c_str());
            if (!svg->flush()) throw std::runtime_error(std::string("cannot write ") + ResultSvgName);
        }
        const std::string placed = place(ResultSvgName);
        Print(listing, "  line %d: wrote %s (deformed mesh coloured by von Mises stress)", current->line,
              placed.c_str());
        listing.flush();
        report({RunStage::FileWritten, current->line, 0, 0, {}, {}, placed});
    };
    actions.save = [&](const PlateModel& saved) {
        if (!saved.meshed) {
            Print(listing, "  line %d: nothing to save: the model has no mesh", current->line);
            return;
        }
        {
            const std::unique_ptr<std::ostream> vtu = beside.open(ResultVtuName);
            WithinMemory(meshSize, [&] {
                if (results) {
                    WriteVtu(*vtu, ResultsOf(*results), options.runName);
                } else {
                    const PlateMesh plate = MapMesh(*saved.rectangle, meshSize->grid, saved.element->shape);
                    WriteVtu(*vtu, ResultSet{&plate.mesh}, options.runName);
                }
            });
            if (!vtu->flush()) throw std::runtime_error(std::string("cannot write ") + ResultVtuName);
        }
        const std::string placed = place(ResultVtuName);
        Print(listing, "  line %d: wrote %s (%s)", current->line, placed.c_str(),
              results ? "mesh, displacements and stresses" : "mesh only, not solved");
        listing.flush();
        report({RunStage::FileWritten, current->line, 0, 0, {}, {}, placed});
    };

    // An earlier run's result files that this run did not write.
    auto setAsideEarlier = [&] {
        bool any = false;
        for (const char* name : {ResultVtuName, ResultSvgName}) {
            if (std::find(written.begin(), written.end(), name) != written.end()) continue;
            const std::string aside = beside.setAside(name);
            if (aside.empty()) continue;
            if (!any) listing << "\n";
            any = true;
            if (aside == RemovedEarlier)
                Print(listing, "%s is from an earlier run: removed (another program holds it; it cannot be moved)",
                      name);
            else if (aside == KeptEarlier)
                Print(listing, "%s is from an earlier run and NOT this run's: another program holds it, so it stays",
                      name);
            else
                Print(listing, "%s is from an earlier run: moved aside to %s", name, aside.c_str());
            report({RunStage::MovedAside,
                    0,
                    aside == RemovedEarlier ? 1
                    : aside == KeptEarlier  ? 2
                                            : 0,
                    0,
                    aside,
                    {},
                    name});
        }
    };

    try {
        // Nothing to solve: a run that says so fails, as an error does.
        if (commands.empty())
            throw std::runtime_error(
                "the input holds no commands: it is empty, or holds only blank lines and comments "
                "(after \"!\"); nothing was solved");
        for (const ScriptCommand& command : commands) {
            current = &command;
            StopPoint();
            const bool clears = command.fields[0] == "/clear";
            ExecuteCommand(command, model, actions);
            if (clears) {
                meshSize.reset();
                results.reset();
            }
        }
    } catch (const RunStopped&) {
        report({RunStage::Stopped});
        return RunWasStopped;
    } catch (const std::exception& error) {
        Print(listing, " *** ERROR *** %s", ShownText(error.what()).c_str());
        listing << "Run ended with an error.\n";
        setAsideEarlier();
        listing.flush();
        report({RunStage::Failed, current ? current->line : 0, 0, 0, error.what(),
                current ? ShownText(current->text) : std::string()});
        return RunFailed;
    }

    if (results) {
        PrintModel(listing, model, *results);
        PrintResults(listing, *results);
    } else {
        listing << "\nNo solution: the script has no solve.\n";
    }
    setAsideEarlier();
    Print(listing, "\nRun completed in %.3f s.",
          std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count());
    listing.flush();
    report({RunStage::Succeeded});
    return RunSucceeded;
}

std::string RunName(const std::string& scriptBytes, std::time_t started) {
    char when[32] = "";
    if (const std::tm* local = std::localtime(&started)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", local);
    std::string name = std::string("started ") + when;
    std::istringstream script(scriptBytes);
    for (const ScriptCommand& command : SplitScript(script)) {
        std::string first = command.fields.empty() ? std::string() : command.fields[0];
        for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (first == "et" || first == "mp" || first == "blc5" || first == "lesize" || first == "sfl")
            name += "; " + ShownText(command.text);
    }
    return name;
}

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
        if (options.report)
            options.report({RunStage::Failed, 0, 0, 0, "cannot open input file " + scriptPath.string()});
        return RunFailed;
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

    BesideFiles beside;
    beside.open = [&](const std::string& name) -> std::unique_ptr<std::ostream> {
        const std::filesystem::path path = writing(name);
        auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
        if (!*file) throw std::runtime_error("cannot create " + path.string());
        return file;
    };
    beside.place = [&](const std::string& name) {
        if (replace(writing(name), folder / name)) return name;
        const std::string besideName = tagged(name, stamp);
        if (replace(writing(name), folder / besideName)) return besideName;
        throw std::runtime_error("cannot put " + name + " in place, nor beside it as " + besideName);
    };
    beside.setAside = [&](const std::string& name) {
        std::error_code error;
        if (!std::filesystem::exists(folder / name, error)) return std::string();
        const std::string aside = tagged(name, EarlierRunTag);
        if (replace(folder / name, folder / aside)) return aside;
        // Held open by another program: it cannot be moved, so it is removed
        // where the system allows that, and named in the listing otherwise.
        if (std::filesystem::remove(folder / name, error)) return std::string(RemovedEarlier);
        return std::string(KeptEarlier);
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
