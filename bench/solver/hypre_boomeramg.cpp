// hypre's BoomerAMG as a peer of the reference solver: reads a TORLEK
// script with the solver's own reader and mesh, assembles the same
// stiffness matrix and load, and solves it with conjugate gradients
// preconditioned by BoomerAMG set up for 2D elasticity (systems AMG over
// the x and y unknowns), on one process and one thread, to the same
// relative tolerance as the reference solver's multigrid, measured the same
// way (the preconditioned residual norm against its first value). Not a test.
//
//   hypre_boomeramg SCRIPT [OPTION VALUE]...
//
// The options set BoomerAMG (the numbers are hypre's, HYPRE_parcsr_ls.h);
// each left out keeps its default here, the settings of the benchmark's
// first BoomerAMG sweep:
//   --strength T      strength threshold                          0.7
//   --coarsen N       coarsening (10 HMIS, 8 PMIS, 6 Falgout)      10
//   --interp N        interpolation (6 extended+i, 14 extended)     6
//   --pmax N          interpolation entries a row (0: all)          6
//   --trunc F         interpolation truncation factor               0
//   --agg-levels N    levels of aggressive coarsening               0
//   --agg-interp N    their interpolation (1 two-stage extended+i,
//                     4 multipass, 6 two-stage extended+i as
//                     matrix products)                              4
//   --agg-pmax N      entries a row of that interpolation (0: all)  0
//   --agg-p12-pmax N  entries a row of its two stages (0: all)      0
//   --agg-trunc F     its truncation factor                         0
//   --num-paths N     paths of aggressive coarsening                1
//   --relax N         smoother on the way down and up (6 hybrid
//                     symmetric Gauss-Seidel, 8 l1-scaled symmetric
//                     Gauss-Seidel, 13 l1 Gauss-Seidel forward,
//                     14 backward, 16 Chebyshev, 18 l1-Jacobi)      6
//   --relax-down N, --relax-up N   the smoother of one way only
//   --sweeps N        smoothing sweeps a level each way             1
//   --cheby-order N   the Chebyshev polynomial's order              2
//   --nodal N         coarsening by nodes (0 by unknown; 1
//                     Frobenius, 4 row-sum, 6 sum of the blocks)    0
//
// Prints the settings, the sizes, the times of assembly, AMG setup and
// solution, the iterations and the largest displacement (to compare with
// the reference solver's); run it under GNU time for the peak memory.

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
constexpr int DownCycle = 1, UpCycle = 2;  // HYPRE_BoomerAMGSetCycleRelaxType's k

// BoomerAMG's settings; the defaults are the benchmark's first sweep's
// choice (HMIS, extended+i with six entries a row, threshold 0.7, no
// aggressive coarsening, hybrid symmetric Gauss-Seidel, which on one
// process is plain symmetric Gauss-Seidel).
struct AmgSettings {
    double strength = 0.7;
    int coarsen = 10;
    int interp = 6;
    int pMax = 6;
    double trunc = 0;
    int aggLevels = 0;
    int aggInterp = 4;
    int aggPMax = 0;
    int aggP12PMax = 0;
    double aggTrunc = 0;
    int numPaths = 1;
    int relaxDown = 6;
    int relaxUp = 6;
    int sweeps = 1;
    int chebyOrder = 2;
    int nodal = 0;
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Check(HYPRE_Int status, const char* call) {
    if (status != 0)
        throw std::runtime_error(std::string("hypre: ") + call + " failed (error " + std::to_string(status) + ")");
}

double ParseNumber(const std::string& name, const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') throw std::runtime_error("option " + name + " needs a number, not " + text);
    return value;
}

int ParseWhole(const std::string& name, const char* text) {
    const double value = ParseNumber(name, text);
    if (value != std::floor(value)) throw std::runtime_error("option " + name + " needs a whole number, not " + text);
    return static_cast<int>(value);
}

AmgSettings ParseSettings(int count, char** options) {
    AmgSettings s;
    for (int i = 0; i < count; i += 2) {
        const std::string name = options[i];
        if (i + 1 >= count) throw std::runtime_error("option " + name + " needs a value");
        const char* value = options[i + 1];
        if (name == "--strength")
            s.strength = ParseNumber(name, value);
        else if (name == "--coarsen")
            s.coarsen = ParseWhole(name, value);
        else if (name == "--interp")
            s.interp = ParseWhole(name, value);
        else if (name == "--pmax")
            s.pMax = ParseWhole(name, value);
        else if (name == "--trunc")
            s.trunc = ParseNumber(name, value);
        else if (name == "--agg-levels")
            s.aggLevels = ParseWhole(name, value);
        else if (name == "--agg-interp")
            s.aggInterp = ParseWhole(name, value);
        else if (name == "--agg-pmax")
            s.aggPMax = ParseWhole(name, value);
        else if (name == "--agg-p12-pmax")
            s.aggP12PMax = ParseWhole(name, value);
        else if (name == "--agg-trunc")
            s.aggTrunc = ParseNumber(name, value);
        else if (name == "--num-paths")
            s.numPaths = ParseWhole(name, value);
        else if (name == "--relax")
            s.relaxDown = s.relaxUp = ParseWhole(name, value);
        else if (name == "--relax-down")
            s.relaxDown = ParseWhole(name, value);
        else if (name == "--relax-up")
            s.relaxUp = ParseWhole(name, value);
        else if (name == "--sweeps")
            s.sweeps = ParseWhole(name, value);
        else if (name == "--cheby-order")
            s.chebyOrder = ParseWhole(name, value);
        else if (name == "--nodal")
            s.nodal = ParseWhole(name, value);
        else
            throw std::runtime_error("unknown option " + name);
    }
    return s;
}

// The settings on one line, as options that reproduce them.
std::string Describe(const AmgSettings& s) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "--strength %g --coarsen %d --interp %d --pmax %d --trunc %g --agg-levels %d --agg-interp %d "
                  "--agg-pmax %d --agg-p12-pmax %d --agg-trunc %g --num-paths %d --relax-down %d --relax-up %d "
                  "--sweeps %d --cheby-order %d --nodal %d",
                  s.strength, s.coarsen, s.interp, s.pMax, s.trunc, s.aggLevels, s.aggInterp, s.aggPMax, s.aggP12PMax,
                  s.aggTrunc, s.numPaths, s.relaxDown, s.relaxUp, s.sweeps, s.chebyOrder, s.nodal);
    return text;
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

HYPRE_Solver MakePreconditioner(const AssembledSystem& system, const AmgSettings& s) {
    HYPRE_Solver amg;
    Check(HYPRE_BoomerAMGCreate(&amg), "BoomerAMGCreate");
    HYPRE_BoomerAMGSetNumFunctions(amg, UnknownsPerNode);
    // Which unknown each equation is; hypre takes the array over and frees it.
    auto* unknowns = static_cast<HYPRE_Int*>(std::malloc(sizeof(HYPRE_Int) * system.load.size()));
    if (!unknowns) throw std::runtime_error("out of memory for the unknowns' kinds");
    for (std::size_t d = 0; d < system.equation.size(); ++d)
        if (system.equation[d] >= 0) unknowns[system.equation[d]] = static_cast<HYPRE_Int>(d % UnknownsPerNode);
    HYPRE_BoomerAMGSetDofFunc(amg, unknowns);
    Check(HYPRE_BoomerAMGSetNodal(amg, s.nodal), "BoomerAMGSetNodal");
    Check(HYPRE_BoomerAMGSetCoarsenType(amg, s.coarsen), "BoomerAMGSetCoarsenType");
    Check(HYPRE_BoomerAMGSetInterpType(amg, s.interp), "BoomerAMGSetInterpType");
    Check(HYPRE_BoomerAMGSetPMaxElmts(amg, s.pMax), "BoomerAMGSetPMaxElmts");
    Check(HYPRE_BoomerAMGSetTruncFactor(amg, s.trunc), "BoomerAMGSetTruncFactor");
    Check(HYPRE_BoomerAMGSetAggNumLevels(amg, s.aggLevels), "BoomerAMGSetAggNumLevels");
    Check(HYPRE_BoomerAMGSetAggInterpType(amg, s.aggInterp), "BoomerAMGSetAggInterpType");
    Check(HYPRE_BoomerAMGSetAggPMaxElmts(amg, s.aggPMax), "BoomerAMGSetAggPMaxElmts");
    Check(HYPRE_BoomerAMGSetAggP12MaxElmts(amg, s.aggP12PMax), "BoomerAMGSetAggP12MaxElmts");
    Check(HYPRE_BoomerAMGSetAggTruncFactor(amg, s.aggTrunc), "BoomerAMGSetAggTruncFactor");
    Check(HYPRE_BoomerAMGSetNumPaths(amg, s.numPaths), "BoomerAMGSetNumPaths");
    Check(HYPRE_BoomerAMGSetStrongThreshold(amg, s.strength), "BoomerAMGSetStrongThreshold");
    Check(HYPRE_BoomerAMGSetCycleRelaxType(amg, s.relaxDown, DownCycle), "BoomerAMGSetCycleRelaxType");
    Check(HYPRE_BoomerAMGSetCycleRelaxType(amg, s.relaxUp, UpCycle), "BoomerAMGSetCycleRelaxType");
    Check(HYPRE_BoomerAMGSetNumSweeps(amg, s.sweeps), "BoomerAMGSetNumSweeps");
    Check(HYPRE_BoomerAMGSetChebyOrder(amg, s.chebyOrder), "BoomerAMGSetChebyOrder");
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

int Run(const char* scriptPath, const AmgSettings& settings) {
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
    HYPRE_Solver amg = MakePreconditioner(system, settings);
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
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s SCRIPT [OPTION VALUE]... (the options are in the source's first lines)\n",
                     argv[0]);
        return 2;
    }
    AmgSettings settings;
    try {
        settings = ParseSettings(argc - 2, argv + 2);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hypre_boomeramg: %s\n", error.what());
        return 2;
    }
    std::printf("settings: %s\n", Describe(settings).c_str());
    std::fflush(stdout);
    MPI_Init(&argc, &argv);
    HYPRE_Init();
    int status = 1;
    try {
        status = Run(argv[1], settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hypre_boomeramg: %s\n", error.what());
    }
    HYPRE_Finalize();
    MPI_Finalize();
    return status;
}
