#include "brevlund/platform/LargePages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace brevlund::platform {

void preferLargePages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t block = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + block - 1) & ~(block - 1);
    const std::uintptr_t end = (start + bytes) & ~(block - 1);
    if (data == nullptr || end <= first)
        return;
    // A hint only: a refusal leaves the memory as it was.
    (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

} // namespace brevlund::platform
