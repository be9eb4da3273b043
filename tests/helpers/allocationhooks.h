#pragma once

// Called by the allocation hooks (one implementation file per allocator, chosen by the build)
// for every heap allocation of the process.
void noteAllocation();
