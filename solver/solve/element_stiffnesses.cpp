#include "solve/element_stiffnesses.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/parallel_for.h"

namespace torlek::solver {
namespace {

bool Near(double a, double b, double size) { return std::fabs(a - b) <= SameSideTolerance * size; }

// Node images under the mirrors x -> -x and y -> -y of a rectangle centred
// at the origin: corners counter-clockwise from the lower left, then the
// eight-node element's mid-sides of the bottom, right, top and left sides.
constexpr int MirrorX[MaxElementNodes] = {1, 0, 3, 2, 4, 7, 6, 5};
constexpr int MirrorY[MaxElementNodes] = {3, 2, 1, 0, 6, 5, 4, 7};

// The matrix made exactly as symmetric as the rectangle: under either
// mirror and under transposition. Each entry is the mean of the eight it
// maps to (with the signs the mirrors give), summed in one order for all
// eight, so they all get the same bits. The exact matrix has these
// symmetries; the computed one has them only to round-off, which in a
// slender strip's soft bending grows to an asymmetric answer.
ElementMatrix Symmetrised(const ElementMatrix& k, ElementShape shape) {
    const int dofs = 2 * NodesPerElement(shape);
    ElementMatrix out{};
    for (int r = 0; r < dofs; ++r) {
        for (int c = 0; c < dofs; ++c) {
            struct Image {
                int index;
                double value;
            };
            Image images[8];
            int count = 0;
            for (int mirror = 0; mirror < 4; ++mirror) {
                int rr = r, cc = c;
                double sign = 1;
                if (mirror & 1) {
                    rr = 2 * MirrorX[rr / 2] + rr % 2, cc = 2 * MirrorX[cc / 2] + cc % 2;
                    if ((r % 2 == 0) != (c % 2 == 0)) sign = -sign;
                }
                if (mirror & 2) {
                    rr = 2 * MirrorY[rr / 2] + rr % 2, cc = 2 * MirrorY[cc / 2] + cc % 2;
                    if ((r % 2 == 1) != (c % 2 == 1)) sign = -sign;
                }
                images[count++] = {rr * dofs + cc, sign * k[rr * dofs + cc]};
                images[count++] = {cc * dofs + rr, sign * k[cc * dofs + rr]};
            }
            std::sort(images, images + count, [](const Image& a, const Image& b) { return a.index < b.index; });
            // Every image lists the same entries in the same order, each
            // times one sign: the sums are equal or exact negatives.
            double sum = 0;
            for (int i = 0; i < count; ++i) sum += images[i].value;
            out[r * dofs + c] = sum / count;
        }
    }
    return out;
}

}  // namespace

ElementSides SidesOf(const Mesh& mesh, std::size_t element) {
    const ElementPoints p = GatherPoints(mesh, element);
    ElementSides sides;
    sides.width = p[1].x - p[0].x, sides.height = p[3].y - p[0].y;
    const double size = std::max(std::fabs(sides.width), std::fabs(sides.height));
    if (!(sides.width > 0) || !(sides.height > 0)) return sides;
    sides.rectangle = Near(p[1].y, p[0].y, size) && Near(p[2].x, p[1].x, size) && Near(p[2].y, p[3].y, size) &&
                      Near(p[3].x, p[0].x, size);
    if (mesh.shape == ElementShape::Quad8) {
        for (int side = 0; side < 4 && sides.rectangle; ++side) {
            const Point a = p[side], b = p[(side + 1) % 4], middle = p[4 + side];
            sides.rectangle = Near(middle.x, (a.x + b.x) / 2, size) && Near(middle.y, (a.y + b.y) / 2, size);
        }
    }
    return sides;
}

bool SameSides(const ElementSides& sides, double width, double height) {
    const double size = std::max(width, height);
    return sides.rectangle && Near(sides.width, width, size) && Near(sides.height, height, size);
}

ElementPoints CentredRectangle(double width, double height) {
    const double a = width / 2, b = height / 2;
    ElementPoints points{};
    points[0] = {-a, -b}, points[1] = {a, -b}, points[2] = {a, b}, points[3] = {-a, b};
    points[4] = {0, -b}, points[5] = {a, 0}, points[6] = {0, b}, points[7] = {-a, 0};
    return points;
}

ElementMatrix RectangleStiffness(ElementFormulation formulation, const Material& material, double width,
                                 double height) {
    return Symmetrised(ElementStiffness(formulation, CentredRectangle(width, height), material), ShapeOf(formulation));
}

bool AllTranslatesOfFirst(const Mesh& mesh) {
    const std::size_t elements = mesh.ElementCount();
    if (elements == 0) return false;
    const ElementSides first = SidesOf(mesh, 0);
    if (!first.rectangle) return false;
    constexpr std::int64_t BlockElements = 16384;
    return ParallelAllOf(static_cast<std::int64_t>(elements), BlockElements, [&](std::int64_t e) {
        return SameSides(SidesOf(mesh, static_cast<std::size_t>(e)), first.width, first.height);
    });
}

void MarkTranslates(Mesh& mesh) { mesh.translatesOfFirst = AllTranslatesOfFirst(mesh); }

ElementStiffnesses::ElementStiffnesses(const Mesh& mesh, const Material& material) : mesh_(mesh), material_(material) {
    if (mesh.ElementCount() == 0) return;
    const ElementSides first = SidesOf(mesh, 0);
    if (!first.rectangle) return;
    shared_ = true, width_ = first.width, height_ = first.height;
    matrix_ = RectangleStiffness(mesh.formulation, material, width_, height_);
}

const ElementMatrix& ElementStiffnesses::Of(std::size_t element, ElementMatrix& scratch) const {
    if (shared_ && mesh_.translatesOfFirst) return matrix_;
    const ElementSides sides = SidesOf(mesh_, element);
    if (sides.rectangle) {
        if (shared_ && SameSides(sides, width_, height_)) return matrix_;
        scratch = RectangleStiffness(mesh_.formulation, material_, sides.width, sides.height);
        return scratch;
    }
    scratch = ElementStiffness(mesh_.formulation, GatherPoints(mesh_, element), material_);
    return scratch;
}

}  // namespace torlek::solver
