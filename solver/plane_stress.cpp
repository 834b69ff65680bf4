#include "plane_stress.h"

#include <cmath>
#include <stdexcept>

namespace torlek::solver {
namespace {

// Natural coordinates of the nodes: corners counter-clockwise from (-1, -1),
// then the mid-sides of edges 1-2, 2-3, 3-4 and 4-1.
constexpr Point NaturalNodes[MaxElementNodes] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1},
                                                 {0, -1},  {1, 0},  {0, 1}, {-1, 0}};

struct GaussRule {
    int count;
    double points[3];
    double weights[3];
};

const GaussRule& RuleFor(ElementShape shape) {
    static const GaussRule twoPoint = {2, {-1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 0}, {1, 1, 0}};
    static const GaussRule threePoint = {
        3, {-std::sqrt(0.6), 0, std::sqrt(0.6)}, {5.0 / 9, 8.0 / 9, 5.0 / 9}};
    return shape == ElementShape::Quad4 ? twoPoint : threePoint;
}

// Shape function derivatives with respect to xi and eta at (xi, eta).
void ShapeDerivatives(ElementShape shape, double xi, double eta, double dXi[], double dEta[]) {
    if (shape == ElementShape::Quad4) {
        for (int i = 0; i < 4; ++i) {
            const double a = NaturalNodes[i].x, b = NaturalNodes[i].y;
            dXi[i] = 0.25 * a * (1 + eta * b);
            dEta[i] = 0.25 * b * (1 + xi * a);
        }
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const double a = NaturalNodes[i].x, b = NaturalNodes[i].y;
        dXi[i] = 0.25 * a * (1 + eta * b) * (2 * xi * a + eta * b);
        dEta[i] = 0.25 * b * (1 + xi * a) * (xi * a + 2 * eta * b);
    }
    for (int i = 4; i < 8; ++i) {
        const double a = NaturalNodes[i].x, b = NaturalNodes[i].y;
        if (a == 0) {  // on an edge of constant eta
            dXi[i] = -xi * (1 + eta * b);
            dEta[i] = 0.5 * b * (1 - xi * xi);
        } else {  // on an edge of constant xi
            dXi[i] = 0.5 * a * (1 - eta * eta);
            dEta[i] = -eta * (1 + xi * a);
        }
    }
}

// The strain-displacement matrix (3 rows, 2 * nodes columns, row-major) at
// (xi, eta) and the Jacobian's determinant there.
double StrainMatrix(ElementShape shape, const ElementPoints& points, double xi, double eta, double b[]) {
    const int nodes = NodesPerElement(shape);
    double dXi[MaxElementNodes], dEta[MaxElementNodes];
    ShapeDerivatives(shape, xi, eta, dXi, dEta);
    double j11 = 0, j12 = 0, j21 = 0, j22 = 0;  // d(x, y) / d(xi, eta)
    for (int i = 0; i < nodes; ++i) {
        j11 += dXi[i] * points[i].x;
        j12 += dXi[i] * points[i].y;
        j21 += dEta[i] * points[i].x;
        j22 += dEta[i] * points[i].y;
    }
    const double det = j11 * j22 - j12 * j21;
    if (!(det > 0)) throw std::runtime_error("element is inverted or degenerate (Jacobian determinant not positive)");
    const int columns = 2 * nodes;
    for (int i = 0; i < nodes; ++i) {
        const double dx = (j22 * dXi[i] - j12 * dEta[i]) / det;
        const double dy = (-j21 * dXi[i] + j11 * dEta[i]) / det;
        b[0 * columns + 2 * i] = dx;
        b[0 * columns + 2 * i + 1] = 0;
        b[1 * columns + 2 * i] = 0;
        b[1 * columns + 2 * i + 1] = dy;
        b[2 * columns + 2 * i] = dy;
        b[2 * columns + 2 * i + 1] = dx;
    }
    return det;
}

struct Elasticity {
    double d11, d12, d33;  // plane stress: d22 = d11
};

Elasticity PlaneStress(const Material& material) {
    const double nu = material.poissonRatio;
    const double factor = material.youngsModulus / (1 - nu * nu);
    return {factor, factor * nu, factor * (1 - nu) / 2};
}

}  // namespace

int NodesPerElement(ElementShape shape) { return shape == ElementShape::Quad4 ? 4 : 8; }

int GaussPointsPerDirection(ElementShape shape) { return RuleFor(shape).count; }

double Stress::VonMises() const { return std::sqrt(sx * sx - sx * sy + sy * sy + 3 * sxy * sxy); }

Point NodeNaturalCoordinates(ElementShape, int node) { return NaturalNodes[node]; }

ElementPoints GatherPoints(const Mesh& mesh, std::size_t element) {
    ElementPoints points{};
    const int* nodes = mesh.ElementNodes(element);
    for (int i = 0; i < NodesPerElement(mesh.shape); ++i) points[i] = mesh.nodes[nodes[i]];
    return points;
}

ElementMatrix ElementStiffness(ElementShape shape, const ElementPoints& points, const Material& material) {
    const int columns = 2 * NodesPerElement(shape);
    const Elasticity d = PlaneStress(material);
    const GaussRule& rule = RuleFor(shape);
    ElementMatrix k{};
    double b[3 * MaxElementDofs];
    for (int p = 0; p < rule.count; ++p) {
        for (int q = 0; q < rule.count; ++q) {
            const double det = StrainMatrix(shape, points, rule.points[p], rule.points[q], b);
            const double weight = rule.weights[p] * rule.weights[q] * det;  // unit thickness
            const double* bx = b;
            const double* by = b + columns;
            const double* bs = b + 2 * columns;
            for (int r = 0; r < columns; ++r) {
                // D B, column r
                const double s0 = d.d11 * bx[r] + d.d12 * by[r];
                const double s1 = d.d12 * bx[r] + d.d11 * by[r];
                const double s2 = d.d33 * bs[r];
                for (int c = 0; c < columns; ++c)
                    k[r * columns + c] += weight * (bx[c] * s0 + by[c] * s1 + bs[c] * s2);
            }
        }
    }
    return k;
}

Stress StressAt(ElementShape shape, const ElementPoints& points, const Material& material,
                const double* displacements, double xi, double eta) {
    const int columns = 2 * NodesPerElement(shape);
    double b[3 * MaxElementDofs];
    StrainMatrix(shape, points, xi, eta, b);
    double strain[3] = {0, 0, 0};
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < columns; ++c) strain[row] += b[row * columns + c] * displacements[c];
    const Elasticity d = PlaneStress(material);
    return {d.d11 * strain[0] + d.d12 * strain[1], d.d12 * strain[0] + d.d11 * strain[1], d.d33 * strain[2]};
}

}  // namespace torlek::solver
