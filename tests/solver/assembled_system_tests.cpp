// The assembled system is the system the direct solve factorises and hands
// to other solvers: the direct solution satisfies it, for every formulation,
// and it is made from the element matrix the rectangles share.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mesh/plate_mesh.h"
#include "solve/assembled_system.h"
#include "solve/element_stiffnesses.h"
#include "solve/static_solve.h"

namespace torlek::solver {
namespace {

// Builds a small rectangular plate for each formulation and support, assembles its reduced system,
// and checks that system's size, numbering and symmetry. The displacements of a separate direct
// solve are then gathered into equation order, put through the assembled matrix and compared with
// its load. Finally they are spread back to the full set of dofs, which tests the numbering in
// both directions.
const Material Steel{200e9, 0.3};
constexpr double Pull = -1e6;  // Pa on the top edge, pulling it up
// Relative to the norm of the load, so it doesn't depend on the size of Pull.
constexpr double ResidualTolerance = 1e-10;

struct Case {
    ElementFormulation formulation;
    bool holdBottomYOnly;  // the bottom held in y, one corner in x: the equations do not come in pairs
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    // Indexed by the enum's value, so the names must keep the enumerators' order.
    static const char* const names[] = {"Bilinear", "IncompatibleModes", "Serendipity3x3", "Serendipity2x2"};
    return std::string(names[static_cast<int>(info.param.formulation)]) +
           (info.param.holdBottomYOnly ? "HeldInYOnly" : "HeldInXAndY");
}

class AssembledSystemCase : public ::testing::TestWithParam<Case> {};

TEST_P(AssembledSystemCase, TheDirectSolutionSatisfiesIt) {
    const Case c = GetParam();
    const Rectangle area{0.5, 0.25, 1.0, 0.5};
    PlateMesh plate = MapMesh(area, GridOver(area, 3, 2), ShapeOf(c.formulation));
    plate.mesh.formulation = c.formulation;
    const std::size_t dofs = 2 * plate.mesh.nodes.size();
    StaticProblem problem{plate.mesh, Steel, std::vector<unsigned char>(dofs, 0), std::vector<double>(dofs, 0.0)};
    // Node n owns dof 2n in x and 2n + 1 in y.
    for (int node : plate.lineNodes[0]) {
        problem.fixed[2 * node + 1] = 1;
        if (!c.holdBottomYOnly) problem.fixed[2 * node] = 1;
    }
    // Stops the plate sliding in x when the bottom is held in y only; otherwise this flag is
    // already 1 and the count of held dofs stays right.
    problem.fixed[2 * plate.lineNodes[0].front()] = 1;
    AddEdgePressure(plate.mesh, plate.lineNodes[2], Pull, problem.forces);

    const AssembledSystem system = AssembleSystem(problem);
    const auto held = static_cast<int>(std::count(problem.fixed.begin(), problem.fixed.end(), 1));
    // With four-node elements, 3 x 2 of them have 12 nodes and 24 dofs: holding the bottom's 4
    // nodes both ways leaves 16 equations, in y only 19.
    ASSERT_EQ(system.stiffness.rows(), static_cast<int>(dofs) - held);
    ASSERT_TRUE(system.stiffness.isCompressed());
    for (std::size_t d = 0; d < dofs; ++d) EXPECT_EQ(system.equation[d] < 0, problem.fixed[d] == 1) << "dof " << d;
    // Evaluated into a row-major matrix because Eigen won't subtract sparse matrices of different
    // storage orders.
    const Eigen::SparseMatrix<double, Eigen::RowMajor, int> transpose = system.stiffness.transpose();
    EXPECT_LE((system.stiffness - transpose).norm(), 1e-12 * system.stiffness.norm());

    const std::vector<double> u = SolveDirect(problem).displacements;
    Eigen::VectorXd free(system.stiffness.rows());
    for (std::size_t d = 0; d < dofs; ++d)
        if (system.equation[d] >= 0) free[system.equation[d]] = u[d];
    const Eigen::VectorXd load = Eigen::Map<const Eigen::VectorXd>(system.load.data(), free.size());
    EXPECT_LE((system.stiffness * free - load).norm(), ResidualTolerance * load.norm());

    const std::vector<double> spread =
        SpreadToDofs(system, std::vector<double>(free.data(), free.data() + free.size()));
    // Exact equality, as values are only copied between the numberings, never recomputed.
    for (std::size_t d = 0; d < dofs; ++d) EXPECT_EQ(spread[d], problem.fixed[d] ? 0.0 : u[d]) << "dof " << d;
}

INSTANTIATE_TEST_SUITE_P(Formulations, AssembledSystemCase,
                         ::testing::Values(Case{ElementFormulation::Bilinear, false},
                                           Case{ElementFormulation::IncompatibleModes, true},
                                           Case{ElementFormulation::Serendipity2x2, false},
                                           Case{ElementFormulation::Serendipity3x3, true}),
                         CaseName);

// The system of a mesh with nothing held.
AssembledSystem AssembleUnheld(const Mesh& mesh) {
    const std::size_t dofs = 2 * mesh.nodes.size();
    return AssembleSystem(
        StaticProblem{mesh, Steel, std::vector<unsigned char>(dofs, 0), std::vector<double>(dofs, 0.0)});
}

// The matrix is assembled from the element matrix that the rectangles share
// (element_stiffnesses.h), which is exactly symmetric: a single element's
// system is that matrix to the last bit, and a mesh's matrix is exactly
// symmetric.
TEST(AssembledSystem, IsAssembledFromTheSharedElementMatrix) {
    const Rectangle area{0.5, 0.25, 1.0, 0.5};
    for (const ElementFormulation formulation :
         {ElementFormulation::Bilinear, ElementFormulation::IncompatibleModes, ElementFormulation::Serendipity3x3,
          ElementFormulation::Serendipity2x2}) {
        SCOPED_TRACE(static_cast<int>(formulation));
        PlateMesh single = MapMesh(area, GridOver(area, 1, 1), ShapeOf(formulation));
        single.mesh.formulation = formulation;
        const AssembledSystem one = AssembleUnheld(single.mesh);
        const ElementMatrix k = RectangleStiffness(formulation, Steel, area.width, area.height);
        const int elementDofs = 2 * NodesPerElement(single.mesh.shape);
        ASSERT_EQ(one.stiffness.rows(), elementDofs);
        const int* nodes = single.mesh.ElementNodes(0);
        const auto equationOf = [&](int local) { return one.equation[2 * nodes[local / 2] + local % 2]; };
        for (int r = 0; r < elementDofs; ++r)
            for (int c = 0; c < elementDofs; ++c)
                EXPECT_EQ(one.stiffness.coeff(equationOf(r), equationOf(c)), k[r * elementDofs + c]) << r << ", " << c;

        PlateMesh plate = MapMesh(area, GridOver(area, 3, 2), ShapeOf(formulation));
        plate.mesh.formulation = formulation;
        const AssembledSystem system = AssembleUnheld(plate.mesh);
        ASSERT_GT(system.stiffness.nonZeros(), 0);
        for (int row = 0; row < system.stiffness.outerSize(); ++row)
            for (Eigen::SparseMatrix<double, Eigen::RowMajor, int>::InnerIterator it(system.stiffness, row); it; ++it)
                EXPECT_EQ(it.value(), system.stiffness.coeff(it.col(), row)) << row << ", " << it.col();
    }
}

}  // namespace
}  // namespace torlek::solver
