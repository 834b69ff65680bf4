#include "run/solver_run.h"

#include <algorithm>
#include <cstdarg>
#include <new>
#include <optional>
#include <vector>

#include "mesh/grid_counts.h"
#include "platform/listing_text.h"
#include "platform/parallel_for.h"
#include "platform/run_watch.h"
#include "platform/stopwatch.h"
#include "results/svg_picture.h"
#include "results/vtu_file.h"
#include "run/stage_times.h"
#include "run/summary_listing.h"
#include "script/plate_script.h"
#include "script/quoted_text.h"

namespace torlek::solver {
namespace {

// The listing has a line for every tenth iteration of the solve.
constexpr int IterationsPerListingLine = 10;

// What the picture says beyond the results: the element, the lines'
// restraints and pressures, and the run's name.
PictureFacts PictureFactsOf(const PlateResults& results, const PlateModel& model, const RunName& name) {
    PictureFacts facts;
    facts.elementName = results.element->name;
    for (int line = 0; line < RectangleLineCount; ++line) {
        facts.conditions.restraints[line] = {model.restraints[line].ux, model.restraints[line].uy};
        facts.conditions.pressures[line] = model.pressures[line];
    }
    std::string values;
    for (const std::string& value : name.values) values += "; " + value;
    if (!name.started.empty())
        facts.runName = "运行开始于 " + name.started + values;
    else if (!values.empty())
        facts.runName = "运行 " + values.substr(2);
    return facts;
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
            Printed("out of memory: the model of %s (%s) could not be given the memory it needs (about %.1f MiB "
                    "estimated, budget %.1f MiB); close other programs or use a larger element size",
                    ElementCountText(size->grid).c_str(), DivisionsText(size->grid).c_str(), size->bytes / Mebibyte,
                    size->budget / Mebibyte));
    }
}

ResultSet ResultsOf(const PlateResults& results) {
    return {&results.plate.mesh, &results.solution.displacements, &results.stresses};
}

// One run of a script: each stage a method, in the order the script asks
// for them; what the stages share is the run's members.
class ScriptRun {
  public:
    ScriptRun(std::istream& script, std::ostream& listing, const BesideFiles& beside, const RunOptions& options)
        : script_(script),
          listing_(listing),
          beside_(beside),
          options_(options),
          runName_(Utf8Name(options.runName, options.toUtf8)) {}

    RunStatus Run() {
        const RunWatch watch = Watch();
        const WatchedRun watched(watch);
        ReadScript();
        try {
            CarryOutCommands();
        } catch (const RunStopped&) {
            Report(stage::Stopped{});
            return RunStatus::Stopped;
        } catch (const std::exception& error) {
            return Fail(error);
        }
        WriteSummary();
        SetAsideEarlierResults();
        return Succeed();
    }

  private:
    // Read: the script's commands, echoed numbered.
    void ReadScript() {
        commands_ = SplitScript(script_);
        int lastLine = 0;
        for (const ScriptCommand& command : commands_) {
            PrintLine(listing_, "%5d  %s", command.line, ShownText(command.text).c_str());
            lastLine = command.line;
        }
        PrintLine(listing_, "End of input: %d lines.", lastLine);
        listing_ << "\nRUN\n";
        listing_.flush();
        Report(stage::ScriptRead{lastLine});
    }

    // Model: each command in turn against the model, which calls back the
    // stages below where the script meshes, solves, saves or clears.
    void CarryOutCommands() {
        // Nothing to solve: a run that says so fails, as an error does.
        if (commands_.empty())
            throw std::runtime_error(
                "the input holds no commands: it is empty, or holds only blank lines and comments "
                "(after \"!\"); nothing was solved");
        ScriptActions actions;
        actions.note = [this](const std::string& note) { Note(note.c_str()); };
        actions.mesh = [this](const PlateModel& model) { Mesh(model); };
        actions.solve = [this](const PlateModel& model) {
            Solve(model);
            StopPoint();
            WritePicture();
        };
        actions.save = [this](const PlateModel& model) { WriteModelFile(model); };
        actions.clear = [this] { Clear(); };
        for (const ScriptCommand& command : commands_) {
            current_ = &command;
            StopPoint();
            ExecuteCommand(command, model_, actions);
        }
    }

    // Mesh (amesh): the size and method worked out and held to the budget;
    // from here on the run's loops use the threads the plate's work pays for.
    void Mesh(const PlateModel& model) {
        const Stopwatch stage;
        const ModelSize size = EstimateModelSize(model, options_.method);
        CheckMemoryBudget(size);
        size_ = size;
        threads_.reset();
        threads_.emplace(size.threads);
        // They start while the plate is meshed.
        StartSolverThreads(size.threads);
        Note("meshed, %.0f nodes and %.0f elements", size.nodes, size.elements);
        listing_.flush();
        Report(stage::Meshed{Line(), static_cast<long long>(size.nodes), static_cast<long long>(size.elements)});
        times_.Add(stage_name::Meshing, stage.Seconds());
    }

    // Solve: the displacements, their check, the stresses and the energy error.
    void Solve(const PlateModel& model) {
        WithinMemory(size_, [&] { results_ = std::make_unique<PlateResults>(AnalysePlate(model, *size_)); });
        times_.AddAnalysis(*results_);
        Note("solved (%s)", results_->solution.methodText.c_str());
        Note("stresses and the energy error worked out");
        listing_.flush();
        Report(stage::Solved{Line(), results_->solution.methodText});
    }

    // Files: the picture of the solved plate.
    void WritePicture() {
        const Stopwatch stage;
        {
            const std::unique_ptr<std::ostream> svg = beside_.open(ResultSvgName);
            picture_ =
                BuildFigure(ResultsOf(*results_), results_->plate.grid, PictureFactsOf(*results_, model_, runName_));
            WriteSvg(*svg, *picture_);
            if (!svg->flush()) throw std::runtime_error(std::string("cannot write ") + ResultSvgName);
        }
        const std::string placed = Place(ResultSvgName);
        Note("wrote %s (deformed mesh coloured by von Mises stress)", placed.c_str());
        listing_.flush();
        Report(stage::FileWritten{Line(), placed});
        times_.Add(ResultSvgName, stage.Seconds());
    }

    // Files (save): the model, and its results where it was solved.
    void WriteModelFile(const PlateModel& model) {
        if (!model.meshed) {
            Note("nothing to save: the model has no mesh");
            return;
        }
        const Stopwatch stage;
        {
            const std::unique_ptr<std::ostream> vtu = beside_.open(ResultVtuName);
            WithinMemory(size_, [&] {
                if (results_) {
                    WriteVtu(*vtu, ResultsOf(*results_), runName_.Text());
                } else {
                    const PlateMesh plate = MapMesh(*model.rectangle, size_->grid, model.element->shape);
                    WriteVtu(*vtu, ResultSet{&plate.mesh}, runName_.Text());
                }
            });
            if (!vtu->flush()) throw std::runtime_error(std::string("cannot write ") + ResultVtuName);
        }
        const std::string placed = Place(ResultVtuName);
        Note("wrote %s (%s)", placed.c_str(), results_ ? "mesh, displacements and stresses" : "mesh only, not solved");
        listing_.flush();
        Report(stage::FileWritten{Line(), placed});
        times_.Add(ResultVtuName, stage.Seconds());
    }

    // /clear: nothing made from the model before it outlives it.
    void Clear() {
        size_.reset();
        results_.reset();
        picture_.reset();
    }

    // Results: the summary of the solution, or that there is none.
    void WriteSummary() {
        if (results_)
            PrintSummary(listing_, model_, *results_);
        else
            listing_ << "\nNo solution: the script has no solve.\n";
    }

    RunStatus Succeed() {
        const double seconds = run_.Seconds();
        PrintStageTimes(listing_, times_, seconds);
        PrintLine(listing_, "\nRun completed in %.3f s.", seconds);
        listing_.flush();
        Report(stage::Succeeded{results_ ? SummaryOf(model_, *results_, std::move(picture_)) : nullptr});
        return RunStatus::Succeeded;
    }

    RunStatus Fail(const std::exception& error) {
        PrintLine(listing_, " *** ERROR *** %s", ShownText(error.what()).c_str());
        listing_ << "Run ended with an error.\n";
        SetAsideEarlierResults();
        listing_.flush();
        Report(stage::Failed{Line(), error.what(), current_ ? ShownText(CutText(current_->text)) : std::string()});
        return RunStatus::Failed;
    }

    // A result file put in place; the name it has, which the listing gives
    // where another program holds the one in place.
    std::string Place(const std::string& name) {
        const std::string placed = beside_.place(name);
        written_.push_back(name);
        if (placed != name) {
            Note("%s is held open by another program: the new one is %s, beside it", name.c_str(), placed.c_str());
            Report(stage::FileBeside{Line(), name, placed});
        }
        return placed;
    }

    // An earlier run's result files that this run did not write.
    void SetAsideEarlierResults() {
        bool any = false;
        for (const char* name : {ResultVtuName, ResultSvgName}) {
            if (std::find(written_.begin(), written_.end(), name) != written_.end()) continue;
            const SetAside aside = beside_.setAside(name);
            if (aside.outcome == EarlierResult::None) continue;
            if (!any) listing_ << "\n";
            any = true;
            switch (aside.outcome) {
                case EarlierResult::MovedAside:
                    PrintLine(listing_, "%s is from an earlier run: moved aside to %s", name, aside.name.c_str());
                    break;
                case EarlierResult::Removed:
                    PrintLine(listing_,
                              "%s is from an earlier run: removed (another program holds it; it cannot be moved)",
                              name);
                    break;
                case EarlierResult::Kept:
                    PrintLine(listing_,
                              "%s is from an earlier run and NOT this run's: another program holds it, so it stays",
                              name);
                    break;
                case EarlierResult::None:
                    break;
            }
            Report(stage::EarlierSetAside{name, aside});
        }
    }

    // The solve's iterations in the listing and to the caller; the caller's stop.
    RunWatch Watch() {
        RunWatch watch;
        watch.stopRequested = options_.stopRequested;
        watch.iteration = [this](int iteration) {
            if (iteration % IterationsPerListingLine == 0) {
                Note("solving, iteration %d", iteration);
                listing_.flush();
            }
            Report(stage::Iteration{Line(), iteration});
        };
        return watch;
    }

    // A line of the run's account of the current command: "  line 11: ...".
    void Note(const char* format, ...) TORLEK_PRINTF_STYLE(2, 3);

    int Line() const { return current_ ? current_->line : 0; }

    void Report(const RunEvent& event) const {
        if (options_.report) options_.report(event);
    }

    std::istream& script_;
    std::ostream& listing_;
    const BesideFiles& beside_;
    const RunOptions& options_;
    const RunName runName_;  // in UTF-8, for the result files
    const Stopwatch run_;    // the whole run's

    std::vector<ScriptCommand> commands_;
    const ScriptCommand* current_ = nullptr;  // the command being carried out
    PlateModel model_;
    std::optional<ModelSize> size_;  // worked out by amesh
    std::optional<ThreadLimit> threads_;
    std::unique_ptr<PlateResults> results_;  // of the last solve
    std::optional<Figure> picture_;          // of the last solve, as file.svg draws it
    std::vector<std::string> written_;       // the result files this run put in place
    StageTimes times_;
};

void ScriptRun::Note(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    PrintLine(listing_, "  line %d: %s", Line(), VPrinted(format, arguments).c_str());
    va_end(arguments);
}

}  // namespace

RunStatus RunScript(std::istream& script, std::ostream& listing, const OpenBeside& openBeside,
                    const RunOptions& options) {
    const BesideFiles beside{openBeside, [](const std::string& name) { return name; },
                             [](const std::string&) { return SetAside{}; }};
    return RunScript(script, listing, beside, options);
}

RunStatus RunScript(std::istream& script, std::ostream& listing, const BesideFiles& beside, const RunOptions& options) {
    return ScriptRun(script, listing, beside, options).Run();
}

}  // namespace torlek::solver
