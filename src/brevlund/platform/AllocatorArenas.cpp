#include "brevlund/platform/AllocatorArenas.hpp"

#include <malloc.h>

namespace brevlund::platform {

void limitAllocatorArenas(int cores) {
    // An unknown count leaves the allocator as it is; so does a refusal, which
    // only costs memory.
    if (cores < 1)
        return;
    (void)mallopt(M_ARENA_MAX, cores);
}

} // namespace brevlund::platform
