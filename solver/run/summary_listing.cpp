#include "run/summary_listing.h"

#include "platform/listing_text.h"

namespace torlek::solver {
namespace {

const char* const LineNames[RectangleLineCount] = {"1 (bottom)", "2 (right)", "3 (top)", "4 (left)"};

void PrintLocation(std::ostream& out, const char* what, double value, const char* unit, const Location& where) {
    PrintLine(out, "  %-22s %.6e %s at node %d (x = %.6g, y = %.6g)", what, value, unit, where.node + 1, where.at.x,
              where.at.y);
}

void PrintModel(std::ostream& out, const PlateModel& model, const PlateResults& results) {
    const Rectangle& r = results.plate.rectangle;
    const UniformGrid& grid = results.plate.grid;
    out << "\nMODEL\n";
    PrintLine(out, "  Element type 1:        %d (%s), %s", results.element->number, results.element->name,
              results.element->description);
    PrintLine(out, "  Material 1:            EX = %.6e Pa, NUXY = %.6g", results.material.youngsModulus,
              results.material.poissonRatio);
    PrintLine(out, "  Area 1:                rectangle, centre (%.6g, %.6g), width %.6g, height %.6g", r.centerX,
              r.centerY, r.width, r.height);
    if (model.elementSize)
        PrintLine(out, "  Divisions:             %lld on lines 1 and 3, %lld on lines 2 and 4 (element size %.6g)",
                  static_cast<long long>(grid.nx), static_cast<long long>(grid.ny), *model.elementSize);
    else
        PrintLine(out, "  Divisions:             %lld on lines 1 and 3, %lld on lines 2 and 4 (default, no size given)",
                  static_cast<long long>(grid.nx), static_cast<long long>(grid.ny));
    PrintLine(out, "  Mesh:                  mapped, %zu nodes, %zu elements", results.plate.mesh.nodes.size(),
              results.plate.mesh.ElementCount());
    for (int line = 0; line < RectangleLineCount; ++line) {
        const LineRestraint& restraint = model.restraints[line];
        if (restraint.ux || restraint.uy)
            PrintLine(out, "  Restraint:             line %s, %s held at zero", LineNames[line],
                      restraint.ux && restraint.uy ? "UX and UY"
                      : restraint.ux               ? "UX"
                                                   : "UY");
    }
    for (const LoadedEdge& edge : results.loadedEdges)
        PrintLine(out, "  Load:                  line %s, pressure %.6e Pa%s", LineNames[edge.line - 1], edge.pressure,
                  edge.pressure < 0 ? " (a pull)" : "");
}

void PrintResults(std::ostream& out, const PlateResults& results) {
    out << "\nSOLUTION\n";
    PrintLine(out, "  Method:                %s", results.solution.methodText.c_str());
    if (!results.methodNote.empty()) PrintLine(out, "  Why this method:       %s", results.methodNote.c_str());
    if (results.solution.method == SolveMethod::Multigrid)
        PrintLine(out, "  Iterations:            %d", results.solution.iterations);
    else
        PrintLine(out,
                  "  Refinement:            one step with the factor changed the displacements by %.1e of the largest",
                  results.solution.roundOffShare);
    const SolutionCheck& check = results.check;
    PrintLine(out, "  Residual:              |f - K u| / |f| = %.2e (limit %.2e, from the tolerance and round-off)",
              check.RelativeResidual(), check.RelativeResidualLimit());
    PrintLine(out, "  Threads:               %d", results.threads);
    PrintLine(out, "  Solve time:            %.3f s (assembly and solution)", results.solveSeconds);
    // The estimate of the method that gave the answer: the direct solve's where the multigrid gave way to it.
    const double estimate =
        results.solution.method == SolveMethod::Direct ? results.size.directBytes : results.size.bytes;
    PrintLine(out, "  Memory:                estimated peak %.1f MiB, budget %.1f MiB", estimate / Mebibyte,
              results.size.budget / Mebibyte);

    out << "\nDISPLACEMENTS (m)\n";
    PrintLocation(out, "Largest displacement:", results.largestDisplacement, "m", results.largestDisplacementAt);
    for (const LoadedEdge& edge : results.loadedEdges) {
        PrintLine(out, "  Loaded line %s, displacement along its outward normal:", LineNames[edge.line - 1]);
        PrintLine(out, "    least %.6e m, mean %.6e m, largest %.6e m", edge.normalDisplacement.least,
                  edge.normalDisplacement.mean, edge.normalDisplacement.largest);
    }

    out << "\nREACTIONS (N)\n";
    PrintLine(out, "  Sum of reactions:      FX = %.9e, FY = %.9e", check.reactionSum[0], check.reactionSum[1]);
    PrintLine(out, "  Applied load:          FX = %.9e, FY = %.9e", check.appliedLoad[0], check.appliedLoad[1]);
    PrintLine(out,
              "  Balance:               relative difference %.2e (limit %.2e, from the tolerance and round-off): "
              "balanced",
              check.RelativeImbalance(), check.RelativeImbalanceLimit());

    out << "\nSTRESSES (Pa; each element's, extrapolated from its Gauss points to its nodes, averaged at each node)\n";
    for (const LoadedEdge& edge : results.loadedEdges) {
        PrintLine(out, "  Loaded line %s, means along its length:", LineNames[edge.line - 1]);
        PrintLine(out, "    SY %.6e Pa, SEQV %.6e Pa", edge.meanSY, edge.meanVonMises);
    }
    PrintLocation(out, "Largest SY:", results.largestSY, "Pa", results.largestSYAt);
    PrintLocation(out, "Largest SEQV:", results.largestVonMises, "Pa", results.largestVonMisesAt);

    const EnergyError& error = results.energyError;
    out << "\nMESH QUALITY\n";
    PrintLine(out, "  Energy error SEPC:     %.3g %% (error energy %.6e J against strain energy %.6e J, per unit",
              error.Percent(), error.errorEnergy, error.strainEnergy);
    out << "                         thickness): how far the element stresses jump from the averaged, continuous\n"
           "                         field. It falls as the mesh is refined; refine where the stresses vary most.\n";
}

}  // namespace

void PrintSummary(std::ostream& out, const PlateModel& model, const PlateResults& results) {
    PrintModel(out, model, results);
    PrintResults(out, results);
}

}  // namespace torlek::solver
