/*
 * Supplies the core count and memory size as callables, which either query the system at each call
 * or return constants they captured.
 */
#include "brevlund/engine/SystemInformation.hpp"

#include <thread>

#include <unistd.h>

namespace brevlund {

SystemInformation SystemInformation::current() {
    SystemInformation info;
    info.activeProcessorCount = [] {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        if (online >= 1)
            return static_cast<int>(online);
        // sysconf returns -1 on failure and hardware_concurrency may return 0, so the count falls
        // back to 1.
        const unsigned hardware = std::thread::hardware_concurrency();
        return hardware >= 1 ? static_cast<int>(hardware) : 1;
    };
    info.physicalMemory = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGE_SIZE);
        if (pages <= 0 || pageSize <= 0)
            return std::uint64_t{0};
        // Widened before multiplying, since the product can exceed a 32-bit long.
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    };
    return info;
}

SystemInformation SystemInformation::fixed(int cores, std::uint64_t memory) {
    SystemInformation info;
    info.activeProcessorCount = [cores] { return cores; };
    info.physicalMemory = [memory] { return memory; };
    return info;
}

} // namespace brevlund
