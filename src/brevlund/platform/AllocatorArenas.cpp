#include "brevlund/platform/AllocatorArenas.hpp"

#include <algorithm>

#include <malloc.h>

namespace brevlund::platform {

void limitAllocatorArenas(int cores) {
    // A refusal leaves the allocator as it was, which only costs memory.
    (void)mallopt(M_ARENA_MAX, std::max(cores, 1));
}

} // namespace brevlund::platform
