// Times SolveGridMultigrid on a plate held along its bottom edge and pulled
// by a uniform traction on its top edge, and measures its memory: the peak
// of what it allocates through operator new, and the growth of the peak
// resident set. Not a test.
//
//   grid_solve_timing NX NY [DX DY [NU [THREADS [ELEMENT]]]]
//
// THREADS 0 (the default) is every hardware thread. ELEMENT 182 (the
// default) is the four-node element, 183 the eight-node one (2 x 2 points),
// its edge load shared 1/6, 2/3, 1/6 between an edge's corners and middle.
//
// Built natively as build/native-release/bench/solver/grid_solve_timing.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <unistd.h>

#include "mesh/plate_mesh.h"
#include "multigrid/grid_multigrid.h"
#include "platform/parallel_for.h"
#include "run/plate_analysis.h"

namespace {

constexpr double Traction = 1e6;  // Pa, pulling the top edge upwards
constexpr double YoungsModulus = 200e9;
constexpr double DefaultPoissonRatio = 0.3;
constexpr double DefaultPlateSize = 1.0;  // m, when no element size is given
constexpr int FourNodeType = 182, EightNodeType = 183;

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void Count(long long change) {
    const long long now = liveBytes += change;
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {}
}

double CurrentResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

}  // namespace

// Every allocation carries its size in front, so that frees can be counted.
void* operator new(std::size_t size) {
    void* block = std::malloc(size + alignof(std::max_align_t));
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    Count(static_cast<long long>(size));
    return static_cast<char*>(block) + alignof(std::max_align_t);
}

void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    char* block = static_cast<char*>(pointer) - alignof(std::max_align_t);
    Count(-static_cast<long long>(*reinterpret_cast<std::size_t*>(block)));
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

int main(int argc, char** argv) {
    using namespace torlek::solver;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NX NY [DX DY [NU [THREADS [ELEMENT]]]]\n", argv[0]);
        return 2;
    }
    UniformGrid grid;
    grid.nx = std::atoll(argv[1]);
    grid.ny = std::atoll(argv[2]);
    grid.dx = argc > 4 ? std::atof(argv[3]) : DefaultPlateSize / static_cast<double>(grid.nx);
    grid.dy = argc > 4 ? std::atof(argv[4]) : DefaultPlateSize / static_cast<double>(grid.ny);
    const Material material{YoungsModulus, argc > 5 ? std::atof(argv[5]) : DefaultPoissonRatio};
    SetSolverThreads(argc > 6 ? std::atoi(argv[6]) : 0);
    const int element = argc > 7 ? std::atoi(argv[7]) : FourNodeType;
    if (element != FourNodeType && element != EightNodeType) {
        std::fprintf(stderr, "%s: ELEMENT is %d or %d\n", argv[0], FourNodeType, EightNodeType);
        return 2;
    }
    const bool eightNode = element == EightNodeType;
    const ElementFormulation formulation =
        eightNode ? ElementFormulation::Serendipity2x2 : ElementFormulation::Bilinear;
    const ElementShape shape = ShapeOf(formulation);
    // As a run of the solver does, while the problem is set up.
    StartSolverThreads(SolverThreads());

    // The mesh's numbering (mesh/plate_mesh.h): rows of nodes bottom to top;
    // for eight nodes a row of corners and mid-sides (2 nx + 1 nodes), then
    // one of mid-sides (nx + 1), alternating.
    const std::int64_t bottomNodes = eightNode ? 2 * grid.nx + 1 : grid.nx + 1;
    const std::int64_t pairNodes = eightNode ? bottomNodes + grid.nx + 1 : bottomNodes;
    const auto nodes = static_cast<std::int64_t>(MappedNodeCount(grid, shape));
    std::vector<unsigned char> fixed(2 * nodes, 0);
    std::vector<double> forces(2 * nodes, 0.0);
    for (std::int64_t i = 0; i < bottomNodes; ++i) fixed[2 * i] = fixed[2 * i + 1] = 1;
    const std::int64_t top = grid.ny * pairNodes;
    for (std::int64_t i = 0; i < grid.nx; ++i) {
        const double edge = Traction * grid.dx;
        if (eightNode) {
            forces[2 * (top + 2 * i) + 1] += edge / 6;
            forces[2 * (top + 2 * i + 1) + 1] += 2 * edge / 3;
            forces[2 * (top + 2 * i + 2) + 1] += edge / 6;
        } else {
            forces[2 * (top + i) + 1] += edge / 2;
            forces[2 * (top + i + 1) + 1] += edge / 2;
        }
    }

    const double estimate = GridMultigridBytes(grid, shape);
    const double residentBefore = CurrentResidentBytes();
    const long long liveBefore = liveBytes.load();
    peakBytes = liveBefore;
    const auto start = std::chrono::steady_clock::now();
    const StaticSolution result = SolveGridMultigrid(grid, material, fixed, forces, MultigridTolerance, formulation);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double allocated = static_cast<double>(peakBytes.load() - liveBefore);
    const double resident = PeakResidentBytes() - residentBefore;

    const double topMiddle = result.displacements[2 * (top + (eightNode ? grid.nx : grid.nx / 2)) + 1];
    std::printf("grid %lldx%lld of %d (dx %g, dy %g, nu %g): %d levels, %d iterations, %.3f s\n",
                static_cast<long long>(grid.nx), static_cast<long long>(grid.ny), element, grid.dx, grid.dy,
                material.poissonRatio, result.levels, result.iterations, seconds);
    std::printf("  true relative residual %.2e, top-middle uy %.9e m\n", result.relativeResidual, topMiddle);
    std::printf("  allocated peak %.1f MiB, resident growth %.1f MiB, estimate %.1f MiB (%.2f of allocated)\n",
                allocated / Mebibyte, resident / Mebibyte, estimate / Mebibyte, estimate / allocated);
    std::printf("  process peak resident %.1f MiB\n", PeakResidentBytes() / Mebibyte);
    return 0;
}
