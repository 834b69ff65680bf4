// hypre's BoomerAMG as a peer of the reference solver: reads a TORLEK
// script with the solver's own reader and mesh, assembles the same
// stiffness matrix and load, and solves it with conjugate gradients
// preconditioned by BoomerAMG set up for 2D elasticity (systems AMG over
// the x and y unknowns, HMIS coarsening, extended+i interpolation), on one
// process and one thread, to the same relative tolerance as the reference
// solver's multigrid, measured the same way (the preconditioned residual
// norm against its first value). Not a test.
//
//   hypre_boomeramg SCRIPT
//
// Prints the sizes, the times of assembly, AMG setup and solution, the
// iterations and the largest displacement (to compare with the reference
// solver's); run it under GNU time for the peak memory.

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "solve/assembled_system.h"
#include "run/plate_analysis.h"
#include "mesh/plate_mesh.h"
#include "script/plate_model.h"
#include "script/plate_script.h"

namespace {

using namespace torlek::solver;
using Clock = std::chrono::steady_clock;

constexpr double RelativeTolerance = 1e-12;  // the reference solver's multigrid tolerance
constexpr int MaxIterations = 1000;
constexpr int UnknownsPerNode = 2;
// BoomerAMG's option numbers (HYPRE_parcsr_ls.h).
constexpr int HmisCoarsening = 10;
constexpr int ExtendedPlusIInterpolation = 6;
constexpr int SymmetricGaussSeidel = 6;  // hybrid, which on one process is plain Gauss-Seidel
// Chosen by trying thresholds 0.25 to 0.8, 2 to 6 interpolation entries a
// row and 0 or 1 aggressive levels on both element kinds at 40,000 and
// 160,000 elements: the fastest setup and solve together (elasticity's
// coupled unknowns want a higher threshold than the 0.25 of scalar 2D
// problems; aggressive coarsening doubled the iterations here).
constexpr double StrongThreshold = 0.7;
constexpr int InterpolationMaxEntries = 6;
constexpr int AggressiveLevels = 0;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Check(HYPRE_Int status, const char* call) {
    if (status != 0)
        throw std::runtime_error(std::string("hypre: ") + call + " failed (error " + std::to_string(status) + ")");
}

// The model as the script leaves it at its solve command.
PlateModel ReadSolvedModel(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(std::string("cannot open script ") + path);
    PlateModel model;
    std::optional<PlateModel> solved;
    ScriptActions actions;
    actions.solve = [&](const PlateModel& m) { solved = m; };
    for (const ScriptCommand& command : SplitScript(file)) ExecuteCommand(command, model, actions);
    if (!solved) throw std::runtime_error(std::string(path) + ": the script has no solve command");
    return *solved;
}

HYPRE_IJVector MakeVector(HYPRE_BigInt rows, const std::vector<double>& values) {
    HYPRE_IJVector vector;
    Check(HYPRE_IJVectorCreate(MPI_COMM_WORLD, 0, rows - 1, &vector), "IJVectorCreate");
    Check(HYPRE_IJVectorSetObjectType(vector, HYPRE_PARCSR), "IJVectorSetObjectType");
    Check(HYPRE_IJVectorInitialize(vector), "IJVectorInitialize");
    std::vector<HYPRE_BigInt> indices(static_cast<std::size_t>(rows));
    for (HYPRE_BigInt i = 0; i < rows; ++i) indices[i] = i;
    Check(HYPRE_IJVectorSetValues(vector, static_cast<HYPRE_Int>(rows), indices.data(), values.data()),
          "IJVectorSetValues");
    Check(HYPRE_IJVectorAssemble(vector), "IJVectorAssemble");
    return vector;
}

// Hands the matrix over row by row and frees ours as soon as hypre has it.
HYPRE_IJMatrix MakeMatrix(AssembledSystem& system) {
    auto& k = system.stiffness;
    const HYPRE_BigInt rows = k.rows();
    HYPRE_IJMatrix matrix;
    Check(HYPRE_IJMatrixCreate(MPI_COMM_WORLD, 0, rows - 1, 0, rows - 1, &matrix), "IJMatrixCreate");
    Check(HYPRE_IJMatrixSetObjectType(matrix, HYPRE_PARCSR), "IJMatrixSetObjectType");
    std::vector<HYPRE_Int> rowSizes(static_cast<std::size_t>(rows)), offProcess(static_cast<std::size_t>(rows), 0);
    for (HYPRE_BigInt r = 0; r < rows; ++r) rowSizes[r] = k.outerIndexPtr()[r + 1] - k.outerIndexPtr()[r];
    Check(HYPRE_IJMatrixSetDiagOffdSizes(matrix, rowSizes.data(), offProcess.data()), "IJMatrixSetDiagOffdSizes");
    Check(HYPRE_IJMatrixInitialize(matrix), "IJMatrixInitialize");
    std::vector<HYPRE_BigInt> columns;
    for (HYPRE_BigInt r = 0; r < rows; ++r) {
        const int begin = k.outerIndexPtr()[r];
        HYPRE_Int count = rowSizes[r];
        HYPRE_BigInt row = r;
        columns.assign(k.innerIndexPtr() + begin, k.innerIndexPtr() + begin + count);
        Check(HYPRE_IJMatrixSetValues(matrix, 1, &count, &row, columns.data(), k.valuePtr() + begin),
              "IJMatrixSetValues");
    }
    k = Eigen::SparseMatrix<double, Eigen::RowMajor, int>();
    Check(HYPRE_IJMatrixAssemble(matrix), "IJMatrixAssemble");
    return matrix;
}

HYPRE_Solver MakePreconditioner(const AssembledSystem& system) {
    HYPRE_Solver amg;
    Check(HYPRE_BoomerAMGCreate(&amg), "BoomerAMGCreate");
    HYPRE_BoomerAMGSetNumFunctions(amg, UnknownsPerNode);
    // Which unknown each equation is; hypre takes the array over and frees it.
    auto* unknowns = static_cast<HYPRE_Int*>(std::malloc(sizeof(HYPRE_Int) * system.load.size()));
    if (!unknowns) throw std::runtime_error("out of memory for the unknowns' kinds");
    for (std::size_t d = 0; d < system.equation.size(); ++d)
        if (system.equation[d] >= 0) unknowns[system.equation[d]] = static_cast<HYPRE_Int>(d % UnknownsPerNode);
    HYPRE_BoomerAMGSetDofFunc(amg, unknowns);
    HYPRE_BoomerAMGSetCoarsenType(amg, HmisCoarsening);
    HYPRE_BoomerAMGSetInterpType(amg, ExtendedPlusIInterpolation);
    HYPRE_BoomerAMGSetPMaxElmts(amg, InterpolationMaxEntries);
    HYPRE_BoomerAMGSetAggNumLevels(amg, AggressiveLevels);
    HYPRE_BoomerAMGSetStrongThreshold(amg, StrongThreshold);
    HYPRE_BoomerAMGSetRelaxType(amg, SymmetricGaussSeidel);
    HYPRE_BoomerAMGSetNumSweeps(amg, 1);
    // One V-cycle per application: a preconditioner, not a solver.
    HYPRE_BoomerAMGSetMaxIter(amg, 1);
    HYPRE_BoomerAMGSetTol(amg, 0.0);
    HYPRE_BoomerAMGSetPrintLevel(amg, 0);
    return amg;
}

// The largest |u| over the nodes and its node.
std::pair<double, std::size_t> LargestDisplacement(const std::vector<double>& displacements) {
    double largest = -1;
    std::size_t at = 0;
    for (std::size_t n = 0; 2 * n < displacements.size(); ++n) {
        const double length = std::hypot(displacements[2 * n], displacements[2 * n + 1]);
        if (length > largest) largest = length, at = n;
    }
    return {largest, at};
}

int Run(const char* scriptPath) {
    const PlateModel model = ReadSolvedModel(scriptPath);
    const UniformGrid grid = model.MeshGrid();
    PlateMesh plate = MapMesh(*model.rectangle, grid, model.element->shape);
    plate.mesh.formulation = model.element->formulation;
    const std::size_t dofs = 2 * plate.mesh.nodes.size();
    StaticProblem problem{plate.mesh, model.MaterialOf(), std::vector<unsigned char>(dofs, 0),
                          std::vector<double>(dofs, 0.0)};
    for (int line = 0; line < RectangleLineCount; ++line) ApplyLineCondition(model, plate, line, problem);

    const auto assemblyStart = Clock::now();
    AssembledSystem system = AssembleSystem(problem);
    const HYPRE_BigInt rows = system.stiffness.rows();
    const long long entries = system.stiffness.nonZeros();
    HYPRE_IJMatrix matrix = MakeMatrix(system);
    HYPRE_IJVector load = MakeVector(rows, system.load);
    HYPRE_IJVector solution = MakeVector(rows, std::vector<double>(static_cast<std::size_t>(rows), 0.0));
    const double assemblySeconds = SecondsSince(assemblyStart);

    HYPRE_ParCSRMatrix a;
    HYPRE_ParVector b, x;
    Check(HYPRE_IJMatrixGetObject(matrix, reinterpret_cast<void**>(&a)), "IJMatrixGetObject");
    Check(HYPRE_IJVectorGetObject(load, reinterpret_cast<void**>(&b)), "IJVectorGetObject");
    Check(HYPRE_IJVectorGetObject(solution, reinterpret_cast<void**>(&x)), "IJVectorGetObject");

    HYPRE_Solver pcg;
    Check(HYPRE_ParCSRPCGCreate(MPI_COMM_WORLD, &pcg), "ParCSRPCGCreate");
    HYPRE_PCGSetTol(pcg, RelativeTolerance);
    HYPRE_PCGSetMaxIter(pcg, MaxIterations);
    HYPRE_PCGSetTwoNorm(pcg, 0);  // the preconditioned norm, as the reference solver stops on
    HYPRE_PCGSetLogging(pcg, 1);
    HYPRE_Solver amg = MakePreconditioner(system);
    HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                        reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);

    const auto setupStart = Clock::now();
    Check(HYPRE_ParCSRPCGSetup(pcg, a, b, x), "ParCSRPCGSetup");
    const double setupSeconds = SecondsSince(setupStart);
    const auto solveStart = Clock::now();
    const HYPRE_Int solved = HYPRE_ParCSRPCGSolve(pcg, a, b, x);
    const double solveSeconds = SecondsSince(solveStart);
    HYPRE_Int iterations = 0;
    double residual = 0;
    HYPRE_PCGGetNumIterations(pcg, &iterations);
    HYPRE_PCGGetFinalRelativeResidualNorm(pcg, &residual);
    if (solved != 0 || !(residual <= RelativeTolerance))
        throw std::runtime_error("hypre: PCG did not converge in " + std::to_string(iterations) +
                                 " iterations (relative residual " + std::to_string(residual) + ")");

    std::vector<HYPRE_BigInt> indices(static_cast<std::size_t>(rows));
    for (HYPRE_BigInt i = 0; i < rows; ++i) indices[i] = i;
    std::vector<double> values(static_cast<std::size_t>(rows));
    Check(HYPRE_IJVectorGetValues(solution, static_cast<HYPRE_Int>(rows), indices.data(), values.data()),
          "IJVectorGetValues");
    const auto [largest, at] = LargestDisplacement(SpreadToDofs(system, values));

    std::printf("model: %s, %lld x %lld elements, %zu nodes, %lld equations, %lld matrix entries\n",
                model.element->name, static_cast<long long>(grid.nx), static_cast<long long>(grid.ny),
                plate.mesh.nodes.size(), static_cast<long long>(rows), entries);
    std::printf("assembly %.3f s\nsetup %.3f s\nsolve %.3f s\niterations %d\n", assemblySeconds, setupSeconds,
                solveSeconds, static_cast<int>(iterations));
    std::printf("relative residual %.3e\nlargest displacement %.17g m at node %zu\n", residual, largest, at + 1);

    HYPRE_BoomerAMGDestroy(amg);
    HYPRE_ParCSRPCGDestroy(pcg);
    HYPRE_IJVectorDestroy(solution);
    HYPRE_IJVectorDestroy(load);
    HYPRE_IJMatrixDestroy(matrix);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SCRIPT\n", argv[0]);
        return 2;
    }
    MPI_Init(&argc, &argv);
    HYPRE_Init();
    int status = 1;
    try {
        status = Run(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hypre_boomeramg: %s\n", error.what());
    }
    HYPRE_Finalize();
    MPI_Finalize();
    return status;
}
