#include "elements/plane_stress.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace torlek::solver {
namespace {

// Natural coordinates of the nodes: corners counter-clockwise from (-1, -1),
// then the mid-sides of edges 1-2, 2-3, 3-4 and 4-1.
constexpr Point NaturalNodes[MaxElementNodes] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};

struct GaussRule {
    int count;
    double points[3];
    double weights[3];
};

const GaussRule& RuleFor(ElementFormulation formulation) {
    static const GaussRule twoPoint = {2, {-1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 0}, {1, 1, 0}};
    static const GaussRule threePoint = {3, {-std::sqrt(0.6), 0, std::sqrt(0.6)}, {5.0 / 9, 8.0 / 9, 5.0 / 9}};
    return formulation == ElementFormulation::Serendipity3x3 ? threePoint : twoPoint;
}

// The 2x2 Gauss points' natural coordinate, +-1/sqrt(3): a corner node lies
// at +-sqrt(3) in coordinates scaled so that the points sit at +-1.
constexpr double CornerInGaussCoordinates = 1.7320508075688772;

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

// d(x, y) / d(xi, eta) at (xi, eta).
struct Jacobian {
    double j11 = 0, j12 = 0, j21 = 0, j22 = 0;
    double Determinant() const { return j11 * j22 - j12 * j21; }
};

Jacobian JacobianAt(ElementShape shape, const ElementPoints& points, double xi, double eta) {
    double dXi[MaxElementNodes], dEta[MaxElementNodes];
    ShapeDerivatives(shape, xi, eta, dXi, dEta);
    Jacobian j;
    for (int i = 0; i < NodesPerElement(shape); ++i) {
        j.j11 += dXi[i] * points[i].x;
        j.j12 += dXi[i] * points[i].y;
        j.j21 += dEta[i] * points[i].x;
        j.j22 += dEta[i] * points[i].y;
    }
    return j;
}

// Fills the strain rows (3 rows of `columns` entries, row-major) for
// `count` displacement shapes, two columns (x, y) each, from their
// derivatives in xi and eta, mapped to x and y by `j` and divided by `det`.
void StrainColumns(const Jacobian& j, double det, const double dXi[], const double dEta[], int count, int columns,
                   double b[]) {
    for (int i = 0; i < count; ++i) {
        const double dx = (j.j22 * dXi[i] - j.j12 * dEta[i]) / det;
        const double dy = (-j.j21 * dXi[i] + j.j11 * dEta[i]) / det;
        b[0 * columns + 2 * i] = dx;
        b[0 * columns + 2 * i + 1] = 0;
        b[1 * columns + 2 * i] = 0;
        b[1 * columns + 2 * i + 1] = dy;
        b[2 * columns + 2 * i] = dy;
        b[2 * columns + 2 * i + 1] = dx;
    }
}

// The strain-displacement matrix (3 rows, 2 * nodes columns, row-major) at
// (xi, eta) and the Jacobian's determinant there.
double StrainMatrix(ElementShape shape, const ElementPoints& points, double xi, double eta, double b[]) {
    const int nodes = NodesPerElement(shape);
    double dXi[MaxElementNodes], dEta[MaxElementNodes];
    ShapeDerivatives(shape, xi, eta, dXi, dEta);
    const Jacobian j = JacobianAt(shape, points, xi, eta);
    const double det = j.Determinant();
    if (!(det > 0)) throw std::runtime_error("element is inverted or degenerate (Jacobian determinant not positive)");
    StrainColumns(j, det, dXi, dEta, nodes, 2 * nodes, b);
    return det;
}

// The incompatible modes: displacements (1 - xi^2) and (1 - eta^2) in x and
// y, four amplitudes per element, internal to it.
constexpr int IncompatibleShapes = 2;
constexpr int IncompatibleDofs = 2 * IncompatibleShapes;

// Their strain rows at (xi, eta) (3 rows of 4, row-major). Taylor's form:
// derivatives mapped by the Jacobian at the element's centre and scaled by
// det J0 / det J, so that they integrate to zero over any quadrilateral and
// a uniform stress does no work on them (the patch test).
void IncompatibleStrainMatrix(const ElementPoints& points, double xi, double eta, double g[]) {
    const Jacobian centre = JacobianAt(ElementShape::Quad4, points, 0, 0);
    const double det = JacobianAt(ElementShape::Quad4, points, xi, eta).Determinant();
    const double dXi[IncompatibleShapes] = {-2 * xi, 0};
    const double dEta[IncompatibleShapes] = {0, -2 * eta};
    // J0^-1 scaled by det J0 / det J: the cofactors of J0 over det J.
    StrainColumns(centre, det, dXi, dEta, IncompatibleShapes, IncompatibleDofs, g);
}

struct Elasticity {
    double d11, d12, d33;  // plane stress: d22 = d11
};

Elasticity PlaneStress(const Material& material) {
    const double nu = material.poissonRatio;
    const double factor = material.youngsModulus / (1 - nu * nu);
    return {factor, factor * nu, factor * (1 - nu) / 2};
}

// sum (rows x columns, row-major) += weight * X^T D Y, for strain rows X of
// `rows` columns and Y of `columns` columns.
void AddWeightedProduct(const Elasticity& d, double weight, const double* x, int rows, const double* y, int columns,
                        double* sum) {
    for (int r = 0; r < rows; ++r) {
        // D X, column r
        const double s0 = d.d11 * x[r] + d.d12 * x[rows + r];
        const double s1 = d.d12 * x[r] + d.d11 * x[rows + r];
        const double s2 = d.d33 * x[2 * rows + r];
        for (int c = 0; c < columns; ++c)
            sum[r * columns + c] += weight * (y[c] * s0 + y[columns + c] * s1 + y[2 * columns + c] * s2);
    }
}

constexpr int Quad4Dofs = 8;
using IncompatibleCoupling = Eigen::Matrix<double, IncompatibleDofs, Quad4Dofs, Eigen::RowMajor>;
using IncompatibleStiffness = Eigen::Matrix<double, IncompatibleDofs, IncompatibleDofs, Eigen::RowMajor>;

// The four-node element with its incompatible modes, before condensation:
// nodal stiffness, coupling of modes to nodes, and the modes' own stiffness.
struct IncompatibleElement {
    ElementMatrix nodal{};
    IncompatibleCoupling coupling = IncompatibleCoupling::Zero();
    IncompatibleStiffness modes = IncompatibleStiffness::Zero();

    // The modes' amplitudes that leave them in equilibrium for the nodal
    // displacements: what condensing them out assumes.
    Eigen::Matrix<double, IncompatibleDofs, 1> Amplitudes(const double* displacements) const {
        const Eigen::Map<const Eigen::Matrix<double, Quad4Dofs, 1>> u(displacements);
        return -modes.llt().solve(coupling * u);
    }
};

IncompatibleElement IntegrateIncompatible(const ElementPoints& points, const Material& material) {
    const Elasticity d = PlaneStress(material);
    const GaussRule& rule = RuleFor(ElementFormulation::IncompatibleModes);
    IncompatibleElement element;
    double b[3 * Quad4Dofs], g[3 * IncompatibleDofs];
    for (int p = 0; p < rule.count; ++p) {
        for (int q = 0; q < rule.count; ++q) {
            const double xi = rule.points[p], eta = rule.points[q];
            const double det = StrainMatrix(ElementShape::Quad4, points, xi, eta, b);
            IncompatibleStrainMatrix(points, xi, eta, g);
            const double weight = rule.weights[p] * rule.weights[q] * det;  // unit thickness
            AddWeightedProduct(d, weight, b, Quad4Dofs, b, Quad4Dofs, element.nodal.data());
            AddWeightedProduct(d, weight, g, IncompatibleDofs, b, Quad4Dofs, element.coupling.data());
            AddWeightedProduct(d, weight, g, IncompatibleDofs, g, IncompatibleDofs, element.modes.data());
        }
    }
    return element;
}

}  // namespace

int GaussPointsPerDirection(ElementFormulation formulation) { return RuleFor(formulation).count; }

double Stress::ScaledVonMises(double scale) const {
    if (scale == 0 || std::isinf(scale)) return scale;
    const double x = sx / scale, y = sy / scale, xy = sxy / scale;
    return scale * std::sqrt(x * x - x * y + y * y + 3 * xy * xy);
}

Point NodeNaturalCoordinates(ElementShape, int node) { return NaturalNodes[node]; }

ElementPoints GatherPoints(const Mesh& mesh, std::size_t element) {
    if (ShapeOf(mesh.formulation) != mesh.shape)
        throw std::runtime_error("the mesh's element formulation does not fit its element shape");
    ElementPoints points{};
    const int* nodes = mesh.ElementNodes(element);
    for (int i = 0; i < NodesPerElement(mesh.shape); ++i) points[i] = mesh.nodes[nodes[i]];
    return points;
}

ElementMatrix ElementStiffness(ElementFormulation formulation, const ElementPoints& points, const Material& material) {
    if (formulation == ElementFormulation::IncompatibleModes) {
        const IncompatibleElement element = IntegrateIncompatible(points, material);
        // Static condensation: K = Kuu - Kau^T Kaa^-1 Kau.
        const IncompatibleCoupling solved = element.modes.llt().solve(element.coupling);
        const Eigen::Matrix<double, Quad4Dofs, Quad4Dofs, Eigen::RowMajor> correction =
            element.coupling.transpose() * solved;
        ElementMatrix k = element.nodal;
        for (int r = 0; r < Quad4Dofs; ++r)
            for (int c = 0; c < Quad4Dofs; ++c) k[r * Quad4Dofs + c] -= correction(r, c);
        return k;
    }
    const ElementShape shape = ShapeOf(formulation);
    const int columns = 2 * NodesPerElement(shape);
    const Elasticity d = PlaneStress(material);
    const GaussRule& rule = RuleFor(formulation);
    ElementMatrix k{};
    double b[3 * MaxElementDofs];
    for (int p = 0; p < rule.count; ++p) {
        for (int q = 0; q < rule.count; ++q) {
            const double det = StrainMatrix(shape, points, rule.points[p], rule.points[q], b);
            const double weight = rule.weights[p] * rule.weights[q] * det;  // unit thickness
            AddWeightedProduct(d, weight, b, columns, b, columns, k.data());
        }
    }
    return k;
}

void StressesAt(ElementFormulation formulation, const ElementPoints& points, const Material& material,
                const double* displacements, const Point* at, int count, Stress* stresses) {
    const ElementShape shape = ShapeOf(formulation);
    const int columns = 2 * NodesPerElement(shape);
    const bool modes = formulation == ElementFormulation::IncompatibleModes;
    Eigen::Matrix<double, IncompatibleDofs, 1> amplitudes = Eigen::Matrix<double, IncompatibleDofs, 1>::Zero();
    if (modes) amplitudes = IntegrateIncompatible(points, material).Amplitudes(displacements);
    const Elasticity d = PlaneStress(material);
    for (int k = 0; k < count; ++k) {
        double b[3 * MaxElementDofs];
        StrainMatrix(shape, points, at[k].x, at[k].y, b);
        double strain[3] = {0, 0, 0};
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < columns; ++c) strain[row] += b[row * columns + c] * displacements[c];
        if (modes) {
            double g[3 * IncompatibleDofs];
            IncompatibleStrainMatrix(points, at[k].x, at[k].y, g);
            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < IncompatibleDofs; ++c) strain[row] += g[row * IncompatibleDofs + c] * amplitudes[c];
        }
        stresses[k] = {d.d11 * strain[0] + d.d12 * strain[1], d.d12 * strain[0] + d.d11 * strain[1], d.d33 * strain[2]};
    }
}

void StressMatricesAt(ElementFormulation formulation, const ElementPoints& points, const Material& material,
                      const Point* at, int count, StressMatrix* matrices) {
    const ElementShape shape = ShapeOf(formulation);
    const int columns = 2 * NodesPerElement(shape);
    const bool modes = formulation == ElementFormulation::IncompatibleModes;
    // The modes' amplitudes per unit nodal displacement: Amplitudes() column
    // by column.
    Eigen::Matrix<double, IncompatibleDofs, Quad4Dofs, Eigen::RowMajor> amplitudes =
        Eigen::Matrix<double, IncompatibleDofs, Quad4Dofs, Eigen::RowMajor>::Zero();
    if (modes) {
        const IncompatibleElement element = IntegrateIncompatible(points, material);
        amplitudes = -element.modes.llt().solve(element.coupling);
    }
    const Elasticity d = PlaneStress(material);
    for (int k = 0; k < count; ++k) {
        double b[3 * MaxElementDofs];
        StrainMatrix(shape, points, at[k].x, at[k].y, b);
        if (modes) {
            double g[3 * IncompatibleDofs];
            IncompatibleStrainMatrix(points, at[k].x, at[k].y, g);
            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < columns; ++c)
                    for (int m = 0; m < IncompatibleDofs; ++m)
                        b[row * columns + c] += g[row * IncompatibleDofs + m] * amplitudes(m, c);
        }
        StressMatrix& s = matrices[k];
        s.fill(0);
        for (int c = 0; c < columns; ++c) {
            const double ex = b[c], ey = b[columns + c], exy = b[2 * columns + c];
            s[c] = d.d11 * ex + d.d12 * ey;
            s[MaxElementDofs + c] = d.d12 * ex + d.d11 * ey;
            s[2 * MaxElementDofs + c] = d.d33 * exy;
        }
    }
}

Stress StressFrom(const StressMatrix& matrix, int dofs, const double* displacements) {
    double s[3] = {0, 0, 0};
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < dofs; ++c) s[row] += matrix[row * MaxElementDofs + c] * displacements[c];
    return {s[0], s[1], s[2]};
}

void ShapeValues(ElementShape shape, double xi, double eta, double values[]) {
    if (shape == ElementShape::Quad4) {
        for (int i = 0; i < 4; ++i) values[i] = 0.25 * (1 + xi * NaturalNodes[i].x) * (1 + eta * NaturalNodes[i].y);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const double a = NaturalNodes[i].x, b = NaturalNodes[i].y;
        values[i] = 0.25 * (1 + xi * a) * (1 + eta * b) * (xi * a + eta * b - 1);
    }
    for (int i = 4; i < 8; ++i) {
        const double a = NaturalNodes[i].x, b = NaturalNodes[i].y;
        values[i] = a == 0 ? 0.5 * (1 - xi * xi) * (1 + eta * b) : 0.5 * (1 + xi * a) * (1 - eta * eta);
    }
}

double AreaScale(ElementShape shape, const ElementPoints& points, double xi, double eta) {
    return JacobianAt(shape, points, xi, eta).Determinant();
}

Point CornerGaussPoint(int corner) {
    const double g = 1 / CornerInGaussCoordinates;
    return {g * NaturalNodes[corner].x, g * NaturalNodes[corner].y};
}

void CornerExtrapolation(int corner, double weights[4]) {
    // The bilinear field through the four points, evaluated at the corner.
    ShapeValues(ElementShape::Quad4, CornerInGaussCoordinates * NaturalNodes[corner].x,
                CornerInGaussCoordinates * NaturalNodes[corner].y, weights);
}

ElementNodalStresses NodalStresses(ElementFormulation formulation, const ElementPoints& points,
                                   const Material& material, const double* displacements) {
    const ElementShape shape = ShapeOf(formulation);
    // The Gauss points in the corners' order, so that point i sits nearest
    // corner i; then the centre.
    Point at[5];
    for (int i = 0; i < 4; ++i) at[i] = CornerGaussPoint(i);
    at[4] = {0, 0};
    Stress atGauss[5];
    StressesAt(formulation, points, material, displacements, at, 5, atGauss);

    ElementNodalStresses result;
    for (int corner = 0; corner < 4; ++corner) {
        double weights[4];
        CornerExtrapolation(corner, weights);
        Stress& s = result.atNodes[corner];
        for (int p = 0; p < 4; ++p) {
            s.sx += weights[p] * atGauss[p].sx;
            s.sy += weights[p] * atGauss[p].sy;
            s.sxy += weights[p] * atGauss[p].sxy;
        }
    }
    const auto mean = [](const Stress& a, const Stress& b) {
        return Stress{(a.sx + b.sx) / 2, (a.sy + b.sy) / 2, (a.sxy + b.sxy) / 2};
    };
    if (shape == ElementShape::Quad8) {
        for (int side = 0; side < 4; ++side)
            result.atNodes[4 + side] = mean(result.atNodes[side], result.atNodes[(side + 1) % 4]);
    }
    for (int i = 0; i < 4; ++i) result.gaussPoints[i] = at[i], result.atGaussPoints[i] = atGauss[i];
    result.centre = atGauss[4];
    return result;
}

}  // namespace torlek::solver
