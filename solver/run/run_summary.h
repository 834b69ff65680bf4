#pragma once
// What a good run's caller shows beside the listing: the model's facts, the
// listing's figures taken from the same results, and the picture. Filled
// once when the run succeeds and never changed, so it can be shared.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/figure.h"
#include "run/plate_analysis.h"

namespace torlek::solver {

// The listing's figures of a solved plate, kept for a caller after the run.
struct SolvedFigures : PlateFigures {
    double energyErrorPercent = 0;  // SEPC
    std::array<double, 2> reactionSum{};
    std::array<double, 2> appliedLoad{};
};

struct RunSummary {
    // The model, as the summary's MODEL part gives it.
    int elementNumber = 0;
    std::string elementName;  // "PLANE182"
    Rectangle rectangle;
    Material material;
    long long nodes = 0;
    long long elements = 0;
    std::array<LineRestraint, RectangleLineCount> restraints{};
    std::array<std::optional<double>, RectangleLineCount> pressures{};  // Pa; negative: a pull
    SolvedFigures figures;
    std::optional<Figure> picture;  // as file.svg draws it
};

// The summary of a solved model: its facts and the figures of `results`.
std::shared_ptr<const RunSummary> SummaryOf(const PlateModel& model, const PlateResults& results,
                                            std::optional<Figure> picture);

}  // namespace torlek::solver
