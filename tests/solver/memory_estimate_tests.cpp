// The size estimate against what the analysis really allocates, counted by
// replacing operator new for this program alone.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "pulled_plate.h"

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void Count(long long change) {
    const long long now = liveBytes += change;
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {}
}

// Each block carries its size in front, so that a free can be counted.
constexpr std::size_t Header = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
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

// The estimate must lie within this of the peak (relative).
constexpr double EstimateTolerance = 0.2;

struct EstimateCase {
    const char* name;
    int elementType;
    double elementSize;
    MethodChoice method;
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class MemoryEstimate : public ::testing::TestWithParam<EstimateCase> {};

// Sizes where the heap, not the process's base, is most of the estimate.
TEST_P(MemoryEstimate, IsWithinAFifthOfThePeakAllocated) {
    const EstimateCase& c = GetParam();
    const PlateModel model = PulledPlate(c.elementType, {0, 0, 1, 1}, c.elementSize);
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
    EXPECT_NEAR(heapEstimate, peak, EstimateTolerance * peak) << "estimate " << heapEstimate << ", peak " << peak;
}

const EstimateCase EstimateCases[] = {
    {"FourNodeMultigrid", 182, 1.0 / 300, MethodChoice::Multigrid},
    {"EightNodeMultigrid", 183, 1.0 / 160, MethodChoice::Multigrid},
    {"FourNodeDirect", 182, 1.0 / 60, MethodChoice::Direct},
    {"EightNodeDirect", 183, 1.0 / 40, MethodChoice::Direct},
};

INSTANTIATE_TEST_SUITE_P(Models, MemoryEstimate, ::testing::ValuesIn(EstimateCases),
                         [](const ::testing::TestParamInfo<EstimateCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace torlek::solver
