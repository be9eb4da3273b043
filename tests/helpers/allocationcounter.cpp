/*
 * Keeps a running total per thread that moves only while a counter is alive there; nested counters
 * each subtract their own starting value.
 */
#include "allocationcounter.h"

#include "allocationhooks.h"

namespace {
thread_local long t_allocations = 0;
thread_local int t_counting = 0;
} // namespace

void noteAllocation()
{
    if (t_counting)
        ++t_allocations;
}

AllocationCounter::AllocationCounter()
    : m_start(t_allocations)
{
    ++t_counting;
}

AllocationCounter::~AllocationCounter()
{
    --t_counting;
}

long AllocationCounter::count() const
{
    return t_allocations - m_start;
}
