#pragma once
// The element stiffnesses of a mesh as the direct solve, the reactions and
// the check use them. An element that is a rectangle with its sides along
// the axes (an eight-node one with its mid-side nodes half way along) is
// worked out from its two side lengths alone, centred at the origin, and
// made exactly as symmetric as the rectangle (under both mirrors and
// transposition): so it does not depend on where it lies, and a
// mirror-symmetric plate has a mirror-symmetric stored stiffness. Every
// element whose sides match the first element's to round-off shares the
// first element's matrix: the equal rectangles of a mapped mesh give one
// stiffness, the same in every solve and check. Its rows sum to zero only
// to round-off, the same round-off in every element: the refinement's
// residual takes products on displacement differences (solution_check.h),
// so that a translation gives no force.

#include <cstddef>

#include "elements/plane_stress.h"

namespace torlek::solver {

// The nodes of a width x height rectangle centred at the origin, its sides
// along the axes, in element node order (all eight; a four-node element
// takes the corners).
ElementPoints CentredRectangle(double width, double height);

// The element matrix of a width x height rectangle with its sides along the
// axes, worked out centred at the origin and made exactly as symmetric as the
// rectangle: under both mirrors and transposition.
ElementMatrix RectangleStiffness(ElementFormulation formulation, const Material& material, double width, double height);

// Whether an element is a rectangle along the axes, corners
// counter-clockwise from its lower left (an eight-node element's mid-side
// nodes half way along its sides), and its side lengths.
struct ElementSides {
    bool rectangle = false;
    double width = 0, height = 0;
};
ElementSides SidesOf(const Mesh& mesh, std::size_t element);

// Whether a rectangle's sides match width x height to SameSideTolerance.
bool SameSides(const ElementSides& sides, double width, double height);

// Whether every element of the mesh is a rectangle along the axes whose
// sides match the first element's (SameSides), worked out on every core.
bool AllTranslatesOfFirst(const Mesh& mesh);

// Sets mesh.translatesOfFirst to AllTranslatesOfFirst(mesh): the decision
// made once for a mesh that is built, for every pass after it.
void MarkTranslates(Mesh& mesh);

class ElementStiffnesses {
  public:
    ElementStiffnesses(const Mesh& mesh, const Material& material);
    // Element e's matrix: the shared one, or `scratch` filled with its own.
    const ElementMatrix& Of(std::size_t element, ElementMatrix& scratch) const;

  private:
    const Mesh& mesh_;
    Material material_;
    bool shared_ = false;
    double width_ = 0, height_ = 0;
    ElementMatrix matrix_{};
};

// Sides of a rectangle matching to this share of the rectangle's size are
// the same: round-off of the node positions is far below it, and any shape
// that differs in earnest far above it.
constexpr double SameSideTolerance = 1e-9;

}  // namespace torlek::solver
