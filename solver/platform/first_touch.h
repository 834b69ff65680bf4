#pragma once
// Vectors whose fresh memory is first touched on every core. The first
// write to each page of fresh memory costs a fault in the system, a few
// microseconds on a virtual machine: a large vector sized on one thread
// takes them all there, one after another. Touched on every core first, it
// takes them side by side, and the sizing after runs at the memory's speed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/parallel_for.h"

namespace torlek::solver {

// Bytes per range of the touch, and the least vector worth touching first.
constexpr std::int64_t FirstTouchBlockBytes = 256 * 1024;
constexpr std::size_t FirstTouchLeastBytes = 1024 * 1024;

// `values` as `count` copies of `value`, in memory of its own.
template <typename T>
void AssignTouchedOnEveryCore(std::vector<T>& values, std::size_t count, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "raw bytes touched before the items are made");
    std::vector<T> fresh;
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= FirstTouchLeastBytes && LoopThreads() > 1) {
        fresh.reserve(count);
        unsigned char* raw = reinterpret_cast<unsigned char*>(fresh.data());
        ParallelFor(static_cast<std::int64_t>(bytes), FirstTouchBlockBytes,
                    [raw](std::int64_t first, std::int64_t last) {
                        std::memset(raw + first, 0, static_cast<std::size_t>(last - first));
                    });
    }
    fresh.assign(count, value);
    values.swap(fresh);
}

}  // namespace torlek::solver
