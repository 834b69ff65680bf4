#include "run/summary_listing.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/listing_text.h"

namespace torlek::solver {
namespace {

const char* const LineNames[RectangleLineCount] = {"1 (bottom)", "2 (right)", "3 (top)", "4 (left)"};

void PrintLocation(std::ostream& out, const char* what, double value, const char* unit, const Location& where) {
    PrintLine(out, "  %-22s %.6e %s at node %d (x = %.6g, y = %.6g)", what, value, unit, where.node + 1, where.at.x,
              where.at.y);
}

// A note's text starts in the column after its label and goes on there on
// the lines after it, each line at most this wide (the MESH QUALITY text's).
// Words joined by NoBreak stay on one line, a space between them.
constexpr std::size_t NoteColumn = 25;
constexpr std::size_t NoteWidth = 110;
constexpr char NoBreak = '\x01';

void PrintNote(std::ostream& out, const char* label, const std::string& text) {
    std::string line = Printed("  %-*s ", static_cast<int>(NoteColumn - 3), label);
    std::istringstream words(text);
    bool first = true;
    for (std::string word; words >> word;) {
        std::replace(word.begin(), word.end(), NoBreak, ' ');
        if (!first && line.size() + 1 + word.size() > NoteWidth) {
            out << line << '\n';
            line.assign(NoteColumn, ' ');
            first = true;
        }
        if (!first) line += ' ';
        line += word;
        first = false;
    }
    out << line << '\n';
}

// Text kept on one line of a note.
std::string Unbroken(std::string text) {
    std::replace(text.begin(), text.end(), ' ', NoBreak);
    return text;
}

std::string CornerText(const SingularCorner& corner) {
    return Unbroken(Printed("(x = %.6g, y = %.6g)", corner.at.at.x, corner.at.at.y));
}

std::string CornerList(const std::vector<SingularCorner>& corners) {
    std::string text;
    for (std::size_t c = 0; c < corners.size(); ++c)
        text += (c == 0 ? "" : c + 1 == corners.size() ? " and " : ", ") + CornerText(corners[c]);
    return text;
}

// "corner (x = 0.5, y = -0.5), where line 1 (bottom), held in UX and UY,
// meets line 2 (right), free"
std::string CornerWhere(const PlateModel& model, const SingularCorner& corner) {
    return "corner " + CornerText(corner) + ", where " +
           Unbroken(std::string("line ") + LineNames[corner.heldLine - 1]) + ", held in UX and UY, meets " +
           Unbroken(std::string("line ") + LineNames[corner.otherLine - 1]) + ", " +
           (model.pressures[corner.otherLine - 1] ? "loaded" : "free");
}

// Where the largest SY and SEQV stand to the restraint's singular corners:
// at one, with the largest values away from them; or away.
void PrintSingularities(std::ostream& out, const PlateModel& model, const CornerSingularities& singular) {
    if (singular.corners.empty()) return;
    const bool one = singular.corners.size() == 1;
    const std::string growth =
        ", whose stress grows without bound as the mesh is refined and is not the plate's stress.";
    const std::string zone =
        Printed("over %.6g from %s (the larger of %.6g times the shorter side and %.6g element lengths)",
                singular.radius, one ? "it" : "each", SingularZoneShare, SingularZoneElements);
    const AwayFromCorners* const stresses[] = {&singular.vonMises, &singular.sy};
    const char* const names[] = {"SEQV", "SY"};
    std::vector<int> atCorner;
    for (int k = 0; k < 2; ++k)
        if (stresses[k]->corner >= 0) atCorner.push_back(k);
    if (atCorner.empty()) {
        const std::string corners =
            one ? "The " + CornerWhere(model, singular.corners[0]) +
                      ", is a stress singularity of the restraint's corner"
                : "The corners " + CornerList(singular.corners) +
                      ", where a line held in UX and UY meets a free or loaded one, are stress singularities of the "
                      "restraint's corners";
        PrintNote(out, "Stress singularity:",
                  corners + growth + " The largest SY and SEQV above lie away from " + (one ? "it, " : "them, ") +
                      zone + ".");
        return;
    }
    std::string largest = names[atCorner[0]];
    if (atCorner.size() == 2) largest += std::string(" and ") + names[atCorner[1]];
    PrintNote(out, "Stress singularity:",
              "The largest " + largest + (atCorner.size() == 2 ? " sit" : " sits") + " at the " +
                  CornerWhere(model, singular.corners[stresses[atCorner[0]]->corner]) +
                  ": a stress singularity of the restraint's corner" + growth + " Away from the held corner" +
                  (one ? " " : "s ") + CornerList(singular.corners) + ", at the nodes " + zone + ":");
    for (const int k : atCorner) {
        const AwayFromCorners& away = *stresses[k];
        const std::string label = std::string("Largest ") + names[k] + " away:";
        if (away.at.node < 0)
            PrintNote(out, label.c_str(), "none: every node lies within the held corners' zones on this mesh.");
        else
            PrintLocation(out, label.c_str(), away.largest, "Pa", away.at);
    }
}

// What makes the displacements mean nothing: a zero load, or strains past
// the small strains linear elasticity describes.
void PrintDisplacementRemarks(std::ostream& out, const AnswerRemarks& remarks) {
    if (remarks.zeroLoad)
        PrintNote(out, "Zero load:",
                  "every displacement is zero because the load is zero (no line carries a pressure other than 0): "
                  "the reactions and stresses are zero too, and the answer says nothing of the plate.");
    if (remarks.BeyondSmallStrain())
        PrintNote(out, "Beyond small strain:",
                  Printed("the largest strain is %.3g %% at node %d %s, over the %.3g %% within which linear "
                          "elasticity holds: a plate strained this far changes its shape and stiffness, which this "
                          "linear answer leaves out, so it does not describe the plate.",
                          100 * remarks.largestStrain, remarks.largestStrainAt.node + 1,
                          Unbroken(Printed("(x = %.6g, y = %.6g)", remarks.largestStrainAt.at.x,
                                           remarks.largestStrainAt.at.y))
                              .c_str(),
                          100 * SmallStrainLimit));
}

// A mesh too coarse for the energy error to mean anything.
void PrintEnergyErrorRemark(std::ostream& out, const AnswerRemarks& remarks) {
    if (!remarks.EnergyErrorMeaningless()) return;
    PrintNote(out, "Too coarse for SEPC:",
              Printed("the estimate compares each element's stresses with their average over the elements at each "
                      "node, and means something from %lld elements along each side; this mesh has %lld x %lld. "
                      "Refine it to judge its error.",
                      static_cast<long long>(EnergyErrorElementsPerSide), static_cast<long long>(remarks.nx),
                      static_cast<long long>(remarks.ny)));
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

void PrintResults(std::ostream& out, const PlateModel& model, const PlateResults& results) {
    out << "\nSOLUTION\n";
    PrintLine(out, "  Method:                %s", results.solution.methodText.c_str());
    if (!results.methodNote.empty()) PrintLine(out, "  Why this method:       %s", results.methodNote.c_str());
    const RefinementRun& refinement = results.refinement;
    if (results.solution.method == SolveMethod::Multigrid) {
        PrintLine(out, "  Iterations:            %d", results.solution.iterations);
        if (refinement.steps > 0)
            PrintLine(out,
                      "  Refinement:            %d steps against round-off (residuals in %s), %d iterations, %.3f s",
                      refinement.steps, refinement.compensated ? "double-double" : "doubles", refinement.iterations,
                      refinement.seconds);
    } else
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
    PrintDisplacementRemarks(out, results.remarks);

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
    PrintSingularities(out, model, results.singularities);

    const EnergyError& error = results.energyError;
    out << "\nMESH QUALITY\n";
    PrintLine(out, "  Energy error SEPC:     %.3g %% (error energy %.6e J against strain energy %.6e J, per unit",
              error.Percent(), error.errorEnergy, error.strainEnergy);
    out << "                         thickness): how far the element stresses jump from the averaged, continuous\n"
           "                         field. It falls as the mesh is refined; refine where the stresses vary most.\n";
    PrintEnergyErrorRemark(out, results.remarks);
}

}  // namespace

void PrintSummary(std::ostream& out, const PlateModel& model, const PlateResults& results) {
    PrintModel(out, model, results);
    PrintResults(out, model, results);
}

}  // namespace torlek::solver
