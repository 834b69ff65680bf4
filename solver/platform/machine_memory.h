#pragma once
// What memory this machine and this process give the solver: the physical
// memory, the user address space, and the budget a model must fit in.

namespace torlek::solver {

// Physical memory installed, bytes; 0 where the system does not say.
double PhysicalMemoryBytes();
// The user address space of this process, bytes: what 32 bits give a
// 32-bit process (more when it is large-address aware), practically
// unlimited for a 64-bit one.
double AddressSpaceBytes();
// The budget: a share of the physical memory, capped by a share of the
// address space (allocations need contiguous room in it).
double MemoryBudgetBytes();

}  // namespace torlek::solver
