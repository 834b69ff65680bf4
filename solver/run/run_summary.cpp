#include "run/run_summary.h"

namespace torlek::solver {

std::shared_ptr<const RunSummary> SummaryOf(const PlateModel& model, const PlateResults& results,
                                            std::optional<Figure> picture) {
    auto summary = std::make_shared<RunSummary>();
    summary->elementNumber = results.element->number;
    summary->elementName = results.element->name;
    summary->rectangle = results.plate.rectangle;
    summary->material = results.material;
    summary->nodes = static_cast<long long>(results.plate.mesh.nodes.size());
    summary->elements = static_cast<long long>(results.plate.mesh.ElementCount());
    summary->restraints = model.restraints;
    summary->pressures = model.pressures;
    SolvedFigures& figures = summary->figures;
    static_cast<PlateFigures&>(figures) = results;
    figures.energyErrorPercent = results.energyError.Percent();
    figures.reactionSum = results.check.reactionSum;
    figures.appliedLoad = results.check.appliedLoad;
    summary->picture = std::move(picture);
    return summary;
}

}  // namespace torlek::solver
