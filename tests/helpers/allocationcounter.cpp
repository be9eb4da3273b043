#include "allocationcounter.h"

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {
thread_local long t_allocations = 0;
thread_local int t_counting = 0;

void note()
{
    if (t_counting)
        ++t_allocations;
}
} // namespace

extern "C" {
void *malloc(size_t size)
{
    note();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size)
{
    note();
    return __libc_calloc(count, size);
}
void *realloc(void *pointer, size_t size)
{
    note();
    return __libc_realloc(pointer, size);
}
void *memalign(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **result, size_t alignment, size_t size)
{
    note();
    *result = __libc_memalign(alignment, size);
    return *result ? 0 : 12; // ENOMEM
}
void free(void *pointer)
{
    __libc_free(pointer);
}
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
