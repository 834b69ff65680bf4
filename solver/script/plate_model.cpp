/*
 * Holds the table of element types and answers questions about the model built so far. Lookups by
 * number and by name return pointers into that static table, so they stay valid for the whole run,
 * or null for an unknown type. The grid and the free motions are worked out from the model at the
 * time of the call and change nothing in it. Both may read the rectangle unchecked, so a caller
 * must have made one first.
 */
#include "script/plate_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace torlek::solver {
namespace {

constexpr ElementKind Kind(int number, ElementFormulation formulation, const char* name, const char* description) {
    return {number, formulation, ShapeOf(formulation), name, description};
}

// As the solver's documentation gives each element's default formulation,
// except PLANE182's B-bar, whose meaning in plane stress it leaves open.
constexpr ElementKind ElementKinds[] = {
    Kind(182, ElementFormulation::Bilinear, "PLANE182",
         "4-node bilinear quadrilateral, 2x2 Gauss integration, plain (the solver's default B-bar "
         "is not reproduced: its meaning in plane stress is not documented); plane stress, unit thickness"),
    Kind(42, ElementFormulation::IncompatibleModes, "PLANE42",
         "4-node quadrilateral with extra displacement shapes (incompatible modes, Wilson-Taylor), 2x2 Gauss "
         "integration; plane stress, unit thickness"),
    Kind(183, ElementFormulation::Serendipity2x2, "PLANE183",
         "8-node serendipity quadrilateral, 2x2 Gauss integration; plane stress, unit thickness"),
    Kind(82, ElementFormulation::Serendipity2x2, "PLANE82",
         "8-node serendipity quadrilateral, 2x2 Gauss integration; plane stress, unit thickness"),
};

// The sizes are compared first because std::equal takes its length from a and would read past the
// end of a shorter b. The cast is needed because std::tolower is undefined for negative char
// values.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

const ElementKind* FindElementKind(int number) {
    for (const ElementKind& kind : ElementKinds)
        if (kind.number == number) return &kind;
    return nullptr;
}

UniformGrid PlateModel::MeshGrid() const {
    // A size given by lesize wins; without one the plate gets 10 by 10 elements, whatever its
    // proportions.
    if (elementSize) return GridFor(*rectangle, *elementSize);
    return GridOver(*rectangle, DefaultLineDivisions, DefaultLineDivisions);
}

const ElementKind* FindElementKindByName(const std::string& name) {
    for (const ElementKind& kind : ElementKinds)
        if (EqualIgnoringCase(name, kind.name)) return &kind;
    return nullptr;
}

std::string SupportedElementTypes() {
    std::string list;
    for (const ElementKind& kind : ElementKinds)
        list += (list.empty() ? "" : ", ") + std::to_string(kind.number) + " (" + kind.name + ")";
    return list;
}

std::string FreeRigidBodyMotions(const PlateModel& model) {
    // Lines 1 and 3 are horizontal, 2 and 4 vertical; a vertical line holds
    // points at every height, a horizontal one at every abscissa.
    const auto& held = model.restraints;
    const bool anyUx = std::any_of(held.begin(), held.end(), [](const LineRestraint& r) { return r.ux; });
    const bool anyUy = std::any_of(held.begin(), held.end(), [](const LineRestraint& r) { return r.uy; });
    const bool uxAtTwoHeights = held[1].ux || held[3].ux || (held[0].ux && held[2].ux);
    const bool uyAtTwoAbscissae = held[0].uy || held[2].uy || (held[1].uy && held[3].uy);
    std::string free;
    const auto add = [&](const std::string& motion) { free += (free.empty() ? "" : " and ") + motion; };
    if (!anyUx) add("slide in x (no line holds UX)");
    if (!anyUy) add("slide in y (no line holds UY)");
    if (!uxAtTwoHeights && !uyAtTwoAbscissae) {
        if (anyUx && anyUy) {
            // Every UX on line 1 or on line 3, every UY on line 2 or on line 4:
            // the turn is about the corner where the two meet.
            const int horizontal = held[0].ux ? 1 : 3, vertical = held[1].uy ? 2 : 4;
            const Rectangle& r = *model.rectangle;
            const double x = vertical == 2 ? r.Left() + r.width : r.Left();
            const double y = horizontal == 1 ? r.Bottom() : r.Bottom() + r.height;
            char corner[160];
            std::snprintf(corner, sizeof corner, "turn about the corner of lines %d and %d (%.6g, %.6g)",
                          std::min(horizontal, vertical), std::max(horizontal, vertical), x, y);
            add(corner);
        } else {
            // With UX or UY held nowhere the plate can slide as well, so the turn has no fixed
            // centre to name.
            add("turn");
        }
    }
    return free;
}

}  // namespace torlek::solver
