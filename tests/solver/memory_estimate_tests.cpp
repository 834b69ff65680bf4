// The size estimate against what the analysis really allocates, counted by
// replacing operator new for this program alone.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <sstream>
#include <string>

#include "pulled_plate.h"
#include "run/solver_run.h"

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};
// An allocation that would take the live bytes over this fails, as it
// does when the system has no more to give.
std::atomic<long long> allocationLimit{std::numeric_limits<long long>::max()};

void Count(long long change) {
    const long long now = liveBytes += change;
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {}
}

// Each block carries its size in front, so that a free can be counted.
constexpr std::size_t Header = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
    if (liveBytes.load() + static_cast<long long>(size) > allocationLimit.load()) throw std::bad_alloc();
    void* block = std::malloc(size + Header);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    Count(static_cast<long long>(size));
    return static_cast<char*>(block) + Header;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - Header;
    Count(-static_cast<long long>(*static_cast<std::size_t*>(block)));
    std::free(block);
}
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace torlek::solver {
namespace {

// The estimate must lie within this of the peak (relative): on small
// plates, where its bounds for the coarsest factor and the threads' rows
// weigh most, and from about 100,000 nodes on, where the estimate refuses
// or accepts a model near the budget.
constexpr double SmallPlateTolerance = 0.2;
constexpr double EstimateTolerance = 0.1;

struct EstimateCase {
    const char* name;
    int elementType;
    Rectangle rectangle;
    double elementSize;
    MethodChoice method;
    double tolerance = EstimateTolerance;
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class MemoryEstimate : public ::testing::TestWithParam<EstimateCase> {};

// Sizes where the heap, not the process's base, is most of the estimate.
TEST_P(MemoryEstimate, IsNearThePeakAllocated) {
    const EstimateCase& c = GetParam();
    const PlateModel model = PulledPlate(c.elementType, c.rectangle, c.elementSize);
    const ModelSize size = EstimateModelSize(model, c.method);
    const double heapEstimate = size.bytes - ProcessBaseBytes;
    ASSERT_GT(heapEstimate, 2 * ProcessBaseBytes);
    peakBytes = liveBytes.load();
    const long long before = liveBytes.load();
    {
        const PlateResults results = AnalysePlate(model, size);
        ASSERT_EQ(results.solution.method, size.method);
    }
    const double peak = static_cast<double>(peakBytes.load() - before);
    EXPECT_NEAR(heapEstimate, peak, c.tolerance * peak) << "estimate " << heapEstimate << ", peak " << peak;
}

constexpr Rectangle UnitSquare{0, 0, 1, 1};
// A grid this long for its width (2000 x 200) takes the refinement step, as
// a square of more than about 2,100 divisions does: a second multigrid solve
// while the first one's answer and its residual forces are held.
constexpr Rectangle WideStrip{0, 0, 2, 0.2};

const EstimateCase EstimateCases[] = {
    {"FourNodeMultigrid", 182, UnitSquare, 1.0 / 300, MethodChoice::Multigrid, SmallPlateTolerance},
    {"EightNodeMultigrid", 183, UnitSquare, 1.0 / 160, MethodChoice::Multigrid, SmallPlateTolerance},
    {"FourNodeDirect", 182, UnitSquare, 1.0 / 60, MethodChoice::Direct, SmallPlateTolerance},
    {"EightNodeDirect", 183, UnitSquare, 1.0 / 40, MethodChoice::Direct, SmallPlateTolerance},
    {"FourNodeMultigridRefined", 182, WideStrip, 0.001, MethodChoice::Multigrid},
    {"EightNodeMultigridRefined", 183, WideStrip, 0.001, MethodChoice::Multigrid},
};

INSTANTIATE_TEST_SUITE_P(Models, MemoryEstimate, ::testing::ValuesIn(EstimateCases),
                         [](const ::testing::TestParamInfo<EstimateCase>& info) {
                             return std::string(info.param.name);
                         });

// The peak allocated by an analysis of the model on `size`, with the
// refinement step forced as asked.
double AnalysisPeak(const PlateModel& model, ModelSize size, RoundOffRefinement refinement) {
    size.refinement = refinement;
    peakBytes = liveBytes.load();
    const long long before = liveBytes.load();
    {
        const PlateResults results = AnalysePlate(model, size);
        EXPECT_EQ(results.refinement.steps > 0, refinement != RoundOffRefinement::None);
    }
    return static_cast<double>(peakBytes.load() - before);
}

// The estimate counts a refinement step as its answer and residual forces
// held on top of the solve, and the solution's check after the multigrid
// has let go of its memory: a square small enough to test, the step forced.
TEST(RefinedPeak, IsTheSolvesAndTheStepsAnswerAndResidualForces) {
    const PlateModel model = PulledPlate(182, UnitSquare, 1.0 / 400);
    const ModelSize size = EstimateModelSize(model, MethodChoice::Multigrid);
    const double dofVectorBytes = 2 * sizeof(double) * size.nodes;
    const double plain = AnalysisPeak(model, size, RoundOffRefinement::None);
    const double refined = AnalysisPeak(model, size, RoundOffRefinement::InDoubles);
    EXPECT_LE(refined - plain, 2 * dofVectorBytes) << "plain " << plain << ", refined " << refined;
}

// A run whose memory runs out although its estimate was within the budget
// ends with an error naming the model's size, not with a crash.
TEST(OutOfMemory, EndsTheRunNamingTheModelsSize) {
    const std::string script =
        "/prep7\net,1,182\nmp,ex,1,200000000000\nmp,nuxy,1,0.3\nblc5,0,0,1,1\nlesize,all,0.005\namesh,all\n"
        "dl,1,,all,\nsfl,3,pres,-1000000\nfinish\n/solu\nsolve\n";
    std::istringstream input(script);
    std::ostringstream listing;
    const OpenBeside openBeside = [](const std::string&) -> std::unique_ptr<std::ostream> {
        return std::make_unique<std::ostringstream>();
    };
    // Half of what the 200 x 200 plate's solve takes.
    const ModelSize size = EstimateModelSize(PulledPlate(182, {0, 0, 1, 1}, 0.005), MethodChoice::Automatic);
    allocationLimit = liveBytes.load() + static_cast<long long>(size.bytes / 2);
    const RunStatus status = RunScript(input, listing, openBeside, RunOptions{});
    allocationLimit = std::numeric_limits<long long>::max();
    EXPECT_EQ(status, RunStatus::Failed);
    const std::string text = listing.str();
    EXPECT_NE(text.find(" *** ERROR *** line 12 \"solve\": out of memory: the model of 40000 elements (200 x 200 "
                        "divisions) could not be given the memory it needs"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Run ended with an error."), std::string::npos) << text;
}

}  // namespace
}  // namespace torlek::solver
