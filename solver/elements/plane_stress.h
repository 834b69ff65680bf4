#pragma once
// Plane-stress quadrilateral elements of unit thickness: the four-node
// bilinear element, plain or with incompatible modes, and the eight-node
// serendipity element, by 3x3 or 2x2 Gauss points. Corner nodes run
// counter-clockwise; the eight-node element's mid-side nodes follow, the
// first between corners 1 and 2.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace torlek::solver {

struct Point {
    double x = 0;
    double y = 0;
};

// Linear elastic, isotropic; Young's modulus in Pa.
struct Material {
    double youngsModulus = 0;
    double poissonRatio = 0;
};

enum class ElementShape { Quad4, Quad8 };

// How an element's stiffness and stresses are computed from its nodes.
enum class ElementFormulation {
    Bilinear,           // four-node, 2x2 Gauss points
    IncompatibleModes,  // four-node with Wilson and Taylor's extra shapes, condensed out; 2x2 points
    Serendipity3x3,     // eight-node, 3x3 Gauss points
    Serendipity2x2,     // eight-node, 2x2 Gauss points
};

constexpr ElementShape ShapeOf(ElementFormulation formulation) {
    return formulation == ElementFormulation::Bilinear || formulation == ElementFormulation::IncompatibleModes
               ? ElementShape::Quad4
               : ElementShape::Quad8;
}

constexpr int MaxElementNodes = 8;
constexpr int MaxElementDofs = 2 * MaxElementNodes;

inline int NodesPerElement(ElementShape shape) { return shape == ElementShape::Quad4 ? 4 : 8; }
int GaussPointsPerDirection(ElementFormulation formulation);

// Nodes and elements. Degrees of freedom are numbered 2n (x) and 2n+1 (y) for
// node n.
struct Mesh {
    ElementShape shape = ElementShape::Quad4;
    ElementFormulation formulation = ElementFormulation::Bilinear;  // one of `shape`
    // Node coordinates relative to `origin`, the plate's centre for a mapped
    // mesh: the elements, the loads and the check work in them, so that an
    // answer does not depend on where the plate lies. At() gives a node's
    // position in the model's coordinates, for what is shown to the user.
    Point origin{};
    std::vector<Point> nodes;
    std::vector<int> connectivity;  // NodesPerElement(shape) node numbers per element
    // Set once the mesh is built and stays fixed, by MarkTranslates
    // (solve/element_stiffnesses.h) where every element is a rectangle
    // along the axes with the first element's sides: the passes over the
    // elements then take the first element's shared data without asking
    // each element. False (each element asked) on a mesh built by hand.
    bool translatesOfFirst = false;
    // Set once the mesh is built and stays fixed, by MarkElementRounds
    // (mesh/element_rounds.h): the element rounds' block length, taken by
    // every pass; 0 (worked out in each pass) on a mesh built by hand.
    std::size_t elementRoundsBlock = 0;

    Point At(std::size_t node) const { return {origin.x + nodes[node].x, origin.y + nodes[node].y}; }

    std::size_t ElementCount() const { return connectivity.size() / NodesPerElement(shape); }
    const int* ElementNodes(std::size_t element) const {
        return connectivity.data() + element * NodesPerElement(shape);
    }
};

// The magnitudes whose squares, summed a few times over, stay well inside
// the doubles: lengths of such components take the plain square root.
constexpr double PlainSquaresAbove = 1e-140;
constexpr double PlainSquaresBelow = 1e140;

// |(x, y)|: the plain square root where the squares stay well inside the
// doubles, std::hypot's scaling beyond.
inline double PlanarLength(double x, double y) {
    const double larger = std::max(std::fabs(x), std::fabs(y));
    if (larger > PlainSquaresAbove && larger < PlainSquaresBelow) return std::sqrt(x * x + y * y);
    return std::hypot(x, y);
}

struct Stress {
    double sx = 0;
    double sy = 0;
    double sxy = 0;
    // The von Mises equivalent. Components whose squares stay well inside
    // the doubles take the plain form; others are scaled by the largest, so
    // that squares near the largest double do not overflow where the result
    // itself is finite, nor those near the least underflow.
    double VonMises() const {
        const double scale = std::max({std::fabs(sx), std::fabs(sy), std::fabs(sxy)});
        if (scale < PlainSquaresAbove || scale > PlainSquaresBelow) return ScaledVonMises(scale);
        return std::sqrt(sx * sx - sx * sy + sy * sy + 3 * sxy * sxy);
    }

  private:
    double ScaledVonMises(double scale) const;
};

// Row-major, (2 * nodes) squared entries in use.
using ElementMatrix = std::array<double, MaxElementDofs * MaxElementDofs>;

// The element's coordinates, gathered from the mesh in element node order.
// Throws std::runtime_error if the mesh's formulation is not of its shape.
using ElementPoints = std::array<Point, MaxElementNodes>;
ElementPoints GatherPoints(const Mesh& mesh, std::size_t element);

// The element's nodal displacements (2 per node, element node order), gathered
// from the mesh's `displacements` (2 per mesh node) into `out`.
inline void GatherDisplacements(const Mesh& mesh, std::size_t element, const std::vector<double>& displacements,
                                double out[]) {
    const int* nodes = mesh.ElementNodes(element);
    for (int i = 0; i < NodesPerElement(mesh.shape); ++i) {
        out[2 * i] = displacements[2 * static_cast<std::size_t>(nodes[i])];
        out[2 * i + 1] = displacements[2 * static_cast<std::size_t>(nodes[i]) + 1];
    }
}

// Over the nodal degrees of freedom only: incompatible modes are condensed
// out. Throws std::runtime_error when the element is inverted or degenerate
// (a non-positive Jacobian at an integration point).
ElementMatrix ElementStiffness(ElementFormulation formulation, const ElementPoints& points, const Material& material);

// The stresses at `count` points given by natural coordinates (xi, eta) in
// [-1, 1]^2, for the element's displacements (2 per node, element node
// order). Incompatible modes are recovered from them, once, as the
// condensation eliminated them.
void StressesAt(ElementFormulation formulation, const ElementPoints& points, const Material& material,
                const double* displacements, const Point* at, int count, Stress* stresses);

// The stresses at a point as a linear map of the element's displacements:
// 3 rows (sx, sy, sxy) of MaxElementDofs columns, row-major, the first
// 2 * nodes columns in use; the incompatible modes' recovery folded in.
using StressMatrix = std::array<double, 3 * MaxElementDofs>;

// The matrices StressesAt applies at `count` points given by natural
// coordinates: StressesAt's stresses are these times the displacements, to
// round-off. Throws as StressesAt does.
void StressMatricesAt(ElementFormulation formulation, const ElementPoints& points, const Material& material,
                      const Point* at, int count, StressMatrix* matrices);

// The stresses a StressMatrix gives for the element's displacements.
Stress StressFrom(const StressMatrix& matrix, int dofs, const double* displacements);

// Natural coordinates of the element's nodes.
Point NodeNaturalCoordinates(ElementShape shape, int node);

// The element's stresses at its nodes, as the real solver reports them by
// default: taken at the 2x2 Gauss points (every element type here integrates
// its stiffness by them) and extrapolated bilinearly to the corners; a
// mid-side node gets the mean of its edge's two corners. Also the stresses
// at the Gauss points themselves and at the element's centre.
struct ElementNodalStresses {
    Stress atNodes[MaxElementNodes];
    Point gaussPoints[4];  // +-1/sqrt(3), point i nearest corner i; weight 1 each
    Stress atGaussPoints[4];
    Stress centre;
};
ElementNodalStresses NodalStresses(ElementFormulation formulation, const ElementPoints& points,
                                   const Material& material, const double* displacements);

// The 2x2 Gauss point nearest corner `corner` (0 to 3), as NodalStresses
// takes it, and the weights of the four points' values (in the corners'
// order) in the bilinear extrapolation to that corner.
Point CornerGaussPoint(int corner);
void CornerExtrapolation(int corner, double weights[4]);

// The element's shape functions at (xi, eta), in element node order.
void ShapeValues(ElementShape shape, double xi, double eta, double values[]);

// det J at (xi, eta): the area one unit of natural coordinates maps to.
double AreaScale(ElementShape shape, const ElementPoints& points, double xi, double eta);

// Strain energy density of a stress, sigma . D^-1 sigma / 2 (plane stress).
inline double StrainEnergyDensity(const Stress& stress, const Material& material) {
    const double e = material.youngsModulus, nu = material.poissonRatio;
    const double work = stress.sx * stress.sx + stress.sy * stress.sy - 2 * nu * stress.sx * stress.sy +
                        2 * (1 + nu) * stress.sxy * stress.sxy;
    return 0.5 * work / e;
}

}  // namespace torlek::solver
