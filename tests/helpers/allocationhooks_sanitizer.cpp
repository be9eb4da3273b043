// Under AddressSanitizer the sanitizer owns malloc: its allocator hooks note each allocation
// instead of replacing the entry points.
#include "allocationhooks.h"

#include <cstddef>

// The sanitizer runtime's hook interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void *, size_t),
                                                         void (*onFree)(const volatile void *));

namespace {

void onAllocation(const volatile void *, size_t)
{
    noteAllocation();
}

void onRelease(const volatile void *)
{
}

[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease);

} // namespace
