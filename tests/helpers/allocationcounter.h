#pragma once

// Counts the heap allocations (malloc and everything built on it, operator new included) that
// the calling thread makes while a scope is alive. Linked into a test executable, it replaces
// the C library's allocation entry points for the whole process.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    long count() const;

private:
    long m_start;
};
