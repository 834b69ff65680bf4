#pragma once
// Fresh memory first touched on every core. The first write to each page of
// fresh memory costs a fault in the system, a few microseconds on a virtual
// machine: a large vector sized on one thread takes them all there, one
// after another. Touched on every core first, it takes them side by side,
// and the sizing after runs at the memory's speed.
//
// Threads that fault in pages one page table maps wait for its lock in
// turn, so the touch goes in spans of the address space one table maps,
// aligned to them: no two threads share a table.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/parallel_for.h"

namespace torlek::solver {

// What one page table maps: 512 pages of 4 KiB (x86-64, ARM64).
constexpr std::uintptr_t PageTableSpanBytes = 2 * 1024 * 1024;
// The least vector worth touching first.
constexpr std::size_t FirstTouchLeastBytes = 1024 * 1024;

// Zeroes `bytes` bytes at `data`, on every core, a page table's span at a
// time.
inline void ZeroOnEveryCore(void* data, std::size_t bytes) {
    if (bytes == 0) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data), end = begin + bytes;
    const std::uintptr_t firstSpan = begin / PageTableSpanBytes;
    const auto spans = static_cast<std::int64_t>((end - 1) / PageTableSpanBytes - firstSpan + 1);
    ParallelFor(spans, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t span = first; span < last; ++span) {
            const std::uintptr_t spanStart = (firstSpan + static_cast<std::uintptr_t>(span)) * PageTableSpanBytes;
            const std::uintptr_t from = std::max(begin, spanStart), to = std::min(end, spanStart + PageTableSpanBytes);
            std::memset(reinterpret_cast<void*>(from), 0, to - from);
        }
    });
}

// `values` as `count` copies of `value`, in memory of its own.
template <typename T>
void AssignTouchedOnEveryCore(std::vector<T>& values, std::size_t count, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "raw bytes touched before the items are made");
    std::vector<T> fresh;
    const std::size_t bytes = count * sizeof(T);
    if (bytes >= FirstTouchLeastBytes && LoopThreads() > 1) {
        fresh.reserve(count);
        ZeroOnEveryCore(fresh.data(), bytes);
    }
    fresh.assign(count, value);
    values.swap(fresh);
}

}  // namespace torlek::solver
