#pragma once
// The database the script's commands build: the plate, its element, material,
// mesh size, restraints and loads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "elements/plane_stress.h"
#include "mesh/plate_mesh.h"

namespace torlek::solver {

enum class Processor { Begin, Prep7, Solution };

// The element types the reference solver has.
struct ElementKind {
    int number;
    ElementFormulation formulation;
    ElementShape shape;       // of the formulation
    const char* name;         // "PLANE182"; accepted in place of the number, in any case
    const char* description;  // the formulation, for the listing
};
const ElementKind* FindElementKind(int number);
const ElementKind* FindElementKindByName(const std::string& name);
// "182 (PLANE182), 42 (PLANE42), ...": the types known, for messages.
std::string SupportedElementTypes();

// Every line divided into this many parts when lesize gives no size.
constexpr std::int64_t DefaultLineDivisions = 10;

struct LineRestraint {
    bool ux = false;
    bool uy = false;
};

// The database the commands build.
struct PlateModel {
    Processor processor = Processor::Begin;
    const ElementKind* element = nullptr;
    std::optional<double> youngsModulus;  // Pa
    int youngsModulusLine = 0;            // the script line that set it, for messages
    std::optional<double> poissonRatio;
    std::optional<Rectangle> rectangle;
    int rectangleLine = 0;  // the script line that made it, for messages
    bool lineSizesSet = false;
    std::optional<double> elementSize;  // empty when lesize gave none
    bool meshed = false;
    std::array<LineRestraint, RectangleLineCount> restraints{};
    std::array<std::optional<double>, RectangleLineCount> pressures{};  // Pa
    std::array<int, RectangleLineCount> pressureLines{};                // the script lines that set them

    UniformGrid MeshGrid() const;
    Material MaterialOf() const { return {*youngsModulus, *poissonRatio}; }
};

// The rigid-body motions the lines' restraints leave free, in words ("slide
// in x (no line holds UX) and turn"); empty when the plate is held against
// every one. A plate slides in x when no line holds UX, in y when no line
// holds UY, and turns when every held UX lies at one height and every held
// UY at one abscissa. Needs the rectangle.
std::string FreeRigidBodyMotions(const PlateModel& model);

}  // namespace torlek::solver
