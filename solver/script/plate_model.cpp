#include "script/plate_model.h"

#include <algorithm>
#include <cctype>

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

}  // namespace torlek::solver
