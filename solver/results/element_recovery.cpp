#include "results/element_recovery.h"

#include "solve/element_stiffnesses.h"

namespace torlek::solver {
namespace {

constexpr double GaussPoints[3] = {-0.7745966692414834, 0, 0.7745966692414834};
constexpr double GaussWeights[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};

// a * x + b * y, entry by entry.
StressMatrix Combined(double a, const StressMatrix& x, double b, const StressMatrix& y) {
    StressMatrix sum;
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] = a * x[k] + b * y[k];
    return sum;
}

}  // namespace

ShapeRecovery RecoveryOf(ElementFormulation formulation, const ElementPoints& points, const Material& material) {
    const ElementShape shape = ShapeOf(formulation);
    ShapeRecovery recovery;
    recovery.nodes = NodesPerElement(shape);
    recovery.dofs = 2 * recovery.nodes;
    Point at[5];
    for (int i = 0; i < 4; ++i) at[i] = CornerGaussPoint(i);
    at[4] = {0, 0};
    StressMatrix matrices[5];
    StressMatricesAt(formulation, points, material, at, 5, matrices);
    for (int i = 0; i < 4; ++i) {
        recovery.atGaussPoints[i] = matrices[i];
        recovery.gaussAreaScale[i] = AreaScale(shape, points, at[i].x, at[i].y);
    }
    recovery.centre = matrices[4];
    for (int corner = 0; corner < 4; ++corner) {
        double weights[4];
        CornerExtrapolation(corner, weights);
        StressMatrix& s = recovery.atNodes[corner];
        s.fill(0);
        for (int p = 0; p < 4; ++p) s = Combined(1, s, weights[p], matrices[p]);
    }
    // A mid-side node: the mean of its edge's two corners.
    if (shape == ElementShape::Quad8) {
        for (int side = 0; side < 4; ++side)
            recovery.atNodes[4 + side] = Combined(0.5, recovery.atNodes[side], 0.5, recovery.atNodes[(side + 1) % 4]);
    }
    for (auto& row : recovery.shapeProducts)
        for (double& product : row) product = 0;
    for (int p = 0; p < 3; ++p) {
        for (int q = 0; q < 3; ++q) {
            const double xi = GaussPoints[p], eta = GaussPoints[q];
            double values[MaxElementNodes];
            ShapeValues(shape, xi, eta, values);
            const double weight = GaussWeights[p] * GaussWeights[q] * AreaScale(shape, points, xi, eta);
            for (int i = 0; i < recovery.nodes; ++i)
                for (int j = 0; j < recovery.nodes; ++j) recovery.shapeProducts[i][j] += weight * values[i] * values[j];
        }
    }
    const auto pack = [&recovery](int point, const StressMatrix& matrix) {
        for (int c = 0; c < MaxElementDofs; ++c)
            for (int row = 0; row < 3; ++row) recovery.columns[c][3 * point + row] = matrix[row * MaxElementDofs + c];
    };
    pack(0, recovery.centre);
    for (int corner = 0; corner < 4; ++corner) pack(1 + corner, recovery.atNodes[corner]);
    for (int g = 0; g < 4; ++g) pack(1 + 4 + g, recovery.atGaussPoints[g]);
    return recovery;
}

ElementRecoveries::ElementRecoveries(const Mesh& mesh, const Material& material) : mesh_(mesh), material_(material) {
    if (mesh.ElementCount() == 0) return;
    const ElementSides first = SidesOf(mesh, 0);
    if (!first.rectangle) return;
    shared_ = true, width_ = first.width, height_ = first.height;
    recovery_ = RecoveryOf(mesh.formulation, CentredRectangle(width_, height_), material);
}

const ShapeRecovery& ElementRecoveries::Of(std::size_t element, ShapeRecovery& scratch) const {
    if (shared_ && mesh_.translatesOfFirst) return recovery_;
    const ElementSides sides = SidesOf(mesh_, element);
    if (shared_ && SameSides(sides, width_, height_)) return recovery_;
    scratch = RecoveryOf(mesh_.formulation, GatherPoints(mesh_, element), material_);
    return scratch;
}

}  // namespace torlek::solver
