#include "run/solver_run.h"

#include <chrono>
#include <cstdarg>
#include <fstream>
#include <new>
#include <optional>
#include <vector>

#include "platform/parallel_for.h"
#include "results/svg_picture.h"
#include "results/vtu_file.h"
#include "run/listing_text.h"

namespace torlek::solver {
namespace {

constexpr double Mebibyte = 1024.0 * 1024;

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
    Print(out, "  Threads:               %d", SolverThreads());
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

std::string SvgTitle(const PlateResults& results) {
    std::string title =
        Printed("%s, %lld x %lld elements", results.element->name, static_cast<long long>(results.plate.grid.nx),
                static_cast<long long>(results.plate.grid.ny));
    for (const LoadedEdge& edge : results.loadedEdges)
        title += Printed(", pressure %g MPa on line %s", edge.pressure / 1e6, LineNames[edge.line - 1]);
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
    const auto runStart = std::chrono::steady_clock::now();
    // They start while the script is read and the plate meshed.
    StartSolverThreads();
    const std::vector<ScriptCommand> commands = SplitScript(script);
    int lastLine = 0;
    for (const ScriptCommand& command : commands) {
        Print(listing, "%5d  %s", command.line, ShownText(command.text).c_str());
        lastLine = command.line;
    }
    Print(listing, "End of input: %d lines.", lastLine);
    listing << "\nRUN\n";
    if (commands.empty()) {
        // Nothing was solved: a run that says so fails, as an error does.
        listing << " *** ERROR *** the input holds no commands: it is empty, or holds only blank lines and comments "
                   "(after \"!\"); nothing was solved\n"
                   "Run ended with an error.\n";
        listing.flush();
        return RunFailed;
    }

    PlateModel model;
    std::optional<ModelSize> meshSize;  // worked out by amesh
    std::unique_ptr<PlateResults> results;
    const ScriptCommand* current = nullptr;
    ScriptActions actions;
    actions.note = [&](const std::string& note) { Print(listing, "  line %d: %s", current->line, note.c_str()); };
    actions.mesh = [&](const PlateModel& meshed) {
        const ModelSize size = EstimateModelSize(meshed, options.method);
        CheckMemoryBudget(size);
        meshSize = size;
    };
    actions.solve = [&](const PlateModel& solved) {
        WithinMemory(meshSize, [&] { results = std::make_unique<PlateResults>(AnalysePlate(solved, *meshSize)); });
        Print(listing, "  line %d: solved (%s)", current->line, results->solution.methodText.c_str());
        const std::unique_ptr<std::ostream> svg = openBeside(ResultSvgName);
        WriteSvg(*svg, ResultsOf(*results), results->plate.grid, SvgTitle(*results).c_str());
        if (!svg->flush()) throw std::runtime_error(std::string("cannot write ") + ResultSvgName);
        Print(listing, "  line %d: wrote %s (deformed mesh coloured by von Mises stress)", current->line,
              ResultSvgName);
    };
    actions.save = [&](const PlateModel& saved) {
        if (!saved.meshed) {
            Print(listing, "  line %d: nothing to save: the model has no mesh", current->line);
            return;
        }
        const std::unique_ptr<std::ostream> vtu = openBeside(ResultVtuName);
        WithinMemory(meshSize, [&] {
            if (results) {
                WriteVtu(*vtu, ResultsOf(*results));
            } else {
                const PlateMesh plate = MapMesh(*saved.rectangle, meshSize->grid, saved.element->shape);
                WriteVtu(*vtu, ResultSet{&plate.mesh});
            }
        });
        if (!vtu->flush()) throw std::runtime_error(std::string("cannot write ") + ResultVtuName);
        Print(listing, "  line %d: wrote %s (%s)", current->line, ResultVtuName,
              results ? "mesh, displacements and stresses" : "mesh only, not solved");
    };

    try {
        for (const ScriptCommand& command : commands) {
            current = &command;
            const bool clears = command.fields[0] == "/clear";
            ExecuteCommand(command, model, actions);
            if (clears) {
                meshSize.reset();
                results.reset();
            }
        }
    } catch (const std::exception& error) {
        Print(listing, " *** ERROR *** %s", ShownText(error.what()).c_str());
        listing << "Run ended with an error.\n";
        listing.flush();
        return RunFailed;
    }

    if (results) {
        PrintModel(listing, model, *results);
        PrintResults(listing, *results);
    } else {
        listing << "\nNo solution: the script has no solve.\n";
    }
    Print(listing, "\nRun completed in %.3f s.",
          std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count());
    listing.flush();
    return RunSucceeded;
}

RunStatus RunScriptFile(const std::filesystem::path& scriptPath, const std::filesystem::path& listingPath,
                        const RunOptions& options) {
    std::ofstream listing(listingPath, std::ios::trunc);
    if (!listing) throw std::runtime_error("cannot write " + listingPath.string());
    listing << options.listingHeading;
    std::ifstream script(scriptPath, std::ios::binary);
    if (!script) {
        listing << " *** ERROR *** Cannot open input file " << scriptPath.string() << "\n";
        return RunFailed;
    }
    const std::filesystem::path folder = listingPath.parent_path();
    const OpenBeside openBeside = [&](const std::string& name) -> std::unique_ptr<std::ostream> {
        const std::filesystem::path path = folder / name;
        auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
        if (!*file) throw std::runtime_error("cannot create " + path.string());
        return file;
    };
    return RunScript(script, listing, openBeside, options);
}

}  // namespace torlek::solver
