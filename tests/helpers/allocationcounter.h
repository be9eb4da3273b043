#pragma once

// Counts the heap allocations (malloc and everything built on it, operator new included) that
// the calling thread makes while a scope is alive. Linked into an executable together with the
// allocation hooks the build picks (KPIVRA_ALLOCATION_HOOKS), which hook the process's allocator.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    long count() const;

private:
    long m_start;
};
