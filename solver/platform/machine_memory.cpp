#include "platform/machine_memory.h"

#include <algorithm>
#include <cmath>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace torlek::solver {
namespace {

// Leave the rest of the physical memory to the system and other programs.
constexpr double PhysicalMemoryShare = 0.5;
// Of a 32-bit address space, the code, stacks, heap fragmentation and the
// largest free block take much: half is as much as a run can count on.
constexpr double AddressSpaceShare = 0.5;
// Where the system does not tell its physical memory.
constexpr double FallbackPhysicalBytes = 2.0 * 1024 * 1024 * 1024;

}  // namespace

double PhysicalMemoryBytes() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return static_cast<double>(status.ullTotalPhys);
#else
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0;
#endif
}

double AddressSpaceBytes() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) return static_cast<double>(status.ullTotalVirtual);
#endif
    // Half the pointer range is the user's on the systems we run on.
    return sizeof(void*) >= 8 ? std::ldexp(1.0, 47) : std::ldexp(1.0, 31);
}

double MemoryBudgetBytes() {
    const double physical = PhysicalMemoryBytes();
    return std::min(PhysicalMemoryShare * (physical > 0 ? physical : FallbackPhysicalBytes),
                    AddressSpaceShare * AddressSpaceBytes());
}

}  // namespace torlek::solver
